#include <cstring>

#include "bitmap/bmp_header.h"
#include "bitmap/dib.h"
#include "bitmap/export_file.h"
#include "bitmap/fit_to_box.h"
#include "frame/lock_block.h"
#include "vavedad/vavedad.h"
#include "win32/syscalls.h"

using vavedad::kFileHeaderSize;
using vavedad::kInfoHeaderSize;

void CFileExporter::SaveBMP(char* fileName, int boxWidth, int boxHeight, void* hDib,
                            int dpi, int keepSource) {
  if (!hDib) return;

  // The image size, from the header. A block that cannot be opened is not
  // ours to release; one that opens but cannot be written is, if handed over.
  void* header = vavedad::LockBlock(hDib);
  if (!header) return;
  // GlobalSize gives 0 both for an empty block and when it fails; only a
  // failure leaves the size unknown, and the header is then taken on trust.
  sys::SetLastError(NO_ERROR);
  const SIZE_T blockSize = sys::GlobalSize(hDib);
  const bool sizeUnknown = blockSize == 0 && sys::GetLastError() != NO_ERROR;
  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
  if (sizeUnknown || blockSize >= kInfoHeaderSize) {
    imageWidth = vavedad::DibWidth(header);
    imageHeight = vavedad::DibHeight(header);
  }
  sys::GlobalUnlock(hDib);
  if (!vavedad::IsReadableDib(imageWidth, imageHeight, blockSize)) {
    if (!keepSource) sys::GlobalFree(hDib);
    return;
  }

  int width = imageWidth;
  int height = imageHeight;
  if (boxWidth != 0) {
    width = boxWidth;
    height = boxHeight;
  }
  vavedad::FitToBox(imageWidth, imageHeight, width, height);
  if (!vavedad::FitsBmpFile(width, height)) {
    if (!keepSource) sys::GlobalFree(hDib);
    return;
  }

  void* source = hDib;
  bool ownSource = !keepSource;
  if (width != imageWidth || height != imageHeight) {
    try {
      source = Nearest(hDib, width, height);
    } catch (...) {
      // The caller gave the block away and will not see it again.
      if (!keepSource) sys::GlobalFree(hDib);
      throw;
    }
    if (!keepSource) sys::GlobalFree(hDib);
    if (!source) return;
    ownSource = true;  // the scaled copy is ours
  }

  const std::uint64_t pixelBytes = vavedad::RowStride(width) * static_cast<std::uint64_t>(height);
  const auto fileSize = static_cast<DWORD>(kFileHeaderSize + pixelBytes);
  auto* image = static_cast<std::uint8_t*>(sys::GlobalAlloc(GMEM_ZEROINIT, fileSize));
  if (!image) {
    if (ownSource) sys::GlobalFree(source);
    return;
  }
  vavedad::WriteBmpHeader(image, width, height, fileSize, vavedad::PixelsPerMetre(dpi));

  auto* pixels = static_cast<const std::uint8_t*>(vavedad::LockBlock(source));
  if (pixels) {
    std::memcpy(image + kFileHeaderSize, pixels + kInfoHeaderSize, pixelBytes);
    sys::GlobalUnlock(source);
    vavedad::WriteExportFile(fileName, image, fileSize);
  }
  // A caller's block that cannot be opened is not released; the scaled copy
  // is the library's own and always is.
  if (ownSource && (pixels || source != hDib)) sys::GlobalFree(source);
  sys::GlobalFree(image);
}
