#include "bitmap/dib.h"
#include "bitmap/scale_nearest.h"
#include "frame/lock_block.h"
#include "ridariv/ridariv.h"
#include "vavedad/vavedad.h"
#include "win32/syscalls.h"

using vavedad::DibHeight;
using vavedad::DibWidth;
using vavedad::kInfoHeaderSize;
using vavedad::LockBlock;
using vavedad::RowStride;

void* CFileExporter::Nearest(void* hDib, int newWidth, int newHeight) {
  const int width = newWidth < 1 ? 1 : newWidth;
  const int height = newHeight < 1 ? 1 : newHeight;

  auto* src = static_cast<std::uint8_t*>(LockBlock(hDib));
  if (!src) return nullptr;
  // Only positive, bottom-up 24-bit images are provided for; anything that
  // would make us read outside the block is turned away here.
  const std::int32_t srcWidth = DibWidth(src);
  const std::int32_t srcHeight = DibHeight(src);
  if (!vavedad::IsReadableDib(srcWidth, srcHeight, sys::GlobalSize(hDib)) ||
      !vavedad::FitsBmpFile(width, height)) {
    sys::GlobalUnlock(hDib);
    return nullptr;
  }

  CPictureLibrary library;
  void* scaled;
  try {
    scaled = library.PrepareDIB(width, height);
  } catch (...) {
    sys::GlobalUnlock(hDib);
    throw;
  }
  if (!scaled) {
    sys::GlobalUnlock(hDib);
    return nullptr;
  }

  auto* dst = static_cast<std::uint8_t*>(LockBlock(scaled));
  const SIZE_T scaledSize = dst ? sys::GlobalSize(scaled) : 0;
  const bool roomy =
      scaledSize == 0 || scaledSize >= kInfoHeaderSize + RowStride(width) * height;
  if (!dst || !roomy) {
    // Never written through: the block is given back as if it had not been
    // made at all.
    if (dst) sys::GlobalUnlock(scaled);
    sys::GlobalUnlock(hDib);
    sys::GlobalFree(scaled);
    return nullptr;
  }

  // Both images fit a BMP file, so their strides fit 32 bits, and SIZE_T.
  vavedad::ScaleNearest(
      {src + kInfoHeaderSize, srcWidth, srcHeight, static_cast<std::size_t>(RowStride(srcWidth))},
      {dst + kInfoHeaderSize, width, height, static_cast<std::size_t>(RowStride(width))});

  sys::GlobalUnlock(scaled);
  sys::GlobalUnlock(hDib);
  return scaled;
}
