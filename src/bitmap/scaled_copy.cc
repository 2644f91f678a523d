#include "bitmap/dib.h"
#include "bitmap/scale_nearest.h"
#include "frame/lock_block.h"
#include "frame/owned_block.h"
#include "ridariv/ridariv.h"
#include "vavedad/vavedad.h"
#include "win32/syscalls.h"

using vavedad::BlockLock;
using vavedad::DibHeight;
using vavedad::DibWidth;
using vavedad::kInfoHeaderSize;
using vavedad::OwnedBlock;
using vavedad::RowStride;

void* CFileExporter::Nearest(void* hDib, int newWidth, int newHeight) {
  const int width = newWidth < 1 ? 1 : newWidth;
  const int height = newHeight < 1 ? 1 : newHeight;

  // Declared first, so that a copy given back goes after both blocks are
  // unlocked.
  OwnedBlock scaled;

  const BlockLock source(hDib);
  if (!source) return nullptr;
  auto* src = static_cast<std::uint8_t*>(source.get());
  // Only positive, bottom-up 24-bit images are provided for; anything that
  // would make us read outside the block is turned away here.
  const std::int32_t src_width = DibWidth(src);
  const std::int32_t src_height = DibHeight(src);
  if (!vavedad::IsReadableDib(src_width, src_height, win32::GlobalSize(hDib)) ||
      !vavedad::FitsBmpFile(width, height))
    return nullptr;

  CPictureLibrary library;
  scaled.Reset(library.PrepareDIB(width, height));
  if (!scaled) return nullptr;

  // A copy that cannot be opened or is too small is never written through:
  // it is given back as if it had not been made at all.
  const BlockLock target(scaled.get());
  const SIZE_T scaled_size = target ? win32::GlobalSize(scaled.get()) : 0;
  const bool roomy = scaled_size == 0 || scaled_size >= kInfoHeaderSize + RowStride(width) * height;
  if (!target || !roomy) return nullptr;
  auto* dst = static_cast<std::uint8_t*>(target.get());

  // Both images fit a BMP file, so their strides fit 32 bits, and SIZE_T.
  const auto src_stride = static_cast<std::size_t>(RowStride(src_width));
  const auto dst_stride = static_cast<std::size_t>(RowStride(width));
  vavedad::ScaleNearest({src + kInfoHeaderSize, src_width, src_height, src_stride},
                        {dst + kInfoHeaderSize, width, height, dst_stride});
  return scaled.Release();
}
