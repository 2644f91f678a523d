#include <cstring>

#include "bitmap/bmp_header.h"
#include "bitmap/dib.h"
#include "bitmap/export_file.h"
#include "bitmap/fit_to_box.h"
#include "frame/lock_block.h"
#include "frame/owned_block.h"
#include "vavedad/vavedad.h"
#include "win32/syscalls.h"

using vavedad::BlockLock;
using vavedad::kFileHeaderSize;
using vavedad::kInfoHeaderSize;
using vavedad::OwnedBlock;

void CFileExporter::SaveBMP(char* fileName, int boxWidth, int boxHeight, void* hDib, int dpi,
                            int keepSource) {
  if (!hDib) return;

  // Declared first so that it goes last, after the block written from.
  OwnedBlock file_image;

  // The image size, from the header. A block that cannot be opened is not
  // ours to release; one that opens but cannot be written is, if handed over.
  std::int32_t image_width = 0;
  std::int32_t image_height = 0;
  SIZE_T block_size = 0;
  {
    const BlockLock header(hDib);
    if (!header) return;
    // GlobalSize gives 0 both for an empty block and when it fails; only a
    // failure leaves the size unknown, and the header is then taken on trust.
    win32::SetLastError(NO_ERROR);
    block_size = win32::GlobalSize(hDib);
    const bool size_unknown = block_size == 0 && win32::GetLastError() != NO_ERROR;
    if (size_unknown || block_size >= kInfoHeaderSize) {
      image_width = vavedad::DibWidth(header.get());
      image_height = vavedad::DibHeight(header.get());
    }
  }
  OwnedBlock handed_over(keepSource ? nullptr : hDib);
  if (!vavedad::IsReadableDib(image_width, image_height, block_size)) return;

  int width = image_width;
  int height = image_height;
  if (boxWidth != 0) {
    width = boxWidth;
    height = boxHeight;
  }
  vavedad::FitToBox(image_width, image_height, width, height);
  if (!vavedad::FitsBmpFile(width, height)) return;

  // The block written from: the caller's, or a scaled copy of the library's
  // own. A block handed over goes as soon as the copy is made, and with an
  // exception from the picture library as well: the caller will not see it
  // again.
  void* source = hDib;
  OwnedBlock scaled;
  if (width != image_width || height != image_height) {
    scaled.Reset(Nearest(hDib, width, height));
    handed_over.Reset();
    if (!scaled) return;
    source = scaled.get();
  }

  const std::uint64_t pixel_bytes = vavedad::RowStride(width) * static_cast<std::uint64_t>(height);
  const auto file_size = static_cast<DWORD>(kFileHeaderSize + pixel_bytes);
  file_image.Reset(win32::GlobalAlloc(GMEM_ZEROINIT, file_size));
  if (!file_image) return;
  auto* image = static_cast<std::uint8_t*>(file_image.get());
  vavedad::WriteBmpHeader(image, width, height, file_size, vavedad::PixelsPerMetre(dpi));

  bool copied = false;
  {
    const BlockLock pixels(source);
    if (pixels) {
      std::memcpy(image + kFileHeaderSize,
                  static_cast<const std::uint8_t*>(pixels.get()) + kInfoHeaderSize, pixel_bytes);
      copied = true;
    }
  }
  if (!copied) {
    // A caller's block that cannot be opened is not released; the scaled
    // copy is the library's own and always is.
    handed_over.Release();
    return;
  }
  vavedad::WriteExportFile(fileName, image, file_size);
}
