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

void CFileExporter::SaveBMP(char* fileName, int boxWidth, int boxHeight, void* hDib,
                            int dpi, int keepSource) {
  if (!hDib) return;

  // Declared first so that it goes last, after the block written from.
  OwnedBlock fileImage;

  // The image size, from the header. A block that cannot be opened is not
  // ours to release; one that opens but cannot be written is, if handed over.
  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
  SIZE_T blockSize = 0;
  {
    const BlockLock header(hDib);
    if (!header) return;
    // GlobalSize gives 0 both for an empty block and when it fails; only a
    // failure leaves the size unknown, and the header is then taken on trust.
    sys::SetLastError(NO_ERROR);
    blockSize = sys::GlobalSize(hDib);
    const bool sizeUnknown = blockSize == 0 && sys::GetLastError() != NO_ERROR;
    if (sizeUnknown || blockSize >= kInfoHeaderSize) {
      imageWidth = vavedad::DibWidth(header.get());
      imageHeight = vavedad::DibHeight(header.get());
    }
  }
  OwnedBlock handedOver(keepSource ? nullptr : hDib);
  if (!vavedad::IsReadableDib(imageWidth, imageHeight, blockSize)) return;

  int width = imageWidth;
  int height = imageHeight;
  if (boxWidth != 0) {
    width = boxWidth;
    height = boxHeight;
  }
  vavedad::FitToBox(imageWidth, imageHeight, width, height);
  if (!vavedad::FitsBmpFile(width, height)) return;

  // The block written from: the caller's, or a scaled copy of the library's
  // own. A block handed over goes as soon as the copy is made, and with an
  // exception from the picture library as well: the caller will not see it
  // again.
  void* source = hDib;
  OwnedBlock scaled;
  if (width != imageWidth || height != imageHeight) {
    scaled.Reset(Nearest(hDib, width, height));
    handedOver.Reset();
    if (!scaled) return;
    source = scaled.get();
  }

  const std::uint64_t pixelBytes = vavedad::RowStride(width) * static_cast<std::uint64_t>(height);
  const auto fileSize = static_cast<DWORD>(kFileHeaderSize + pixelBytes);
  fileImage.Reset(sys::GlobalAlloc(GMEM_ZEROINIT, fileSize));
  if (!fileImage) return;
  auto* image = static_cast<std::uint8_t*>(fileImage.get());
  vavedad::WriteBmpHeader(image, width, height, fileSize, vavedad::PixelsPerMetre(dpi));

  bool copied = false;
  {
    const BlockLock pixels(source);
    if (pixels) {
      std::memcpy(image + kFileHeaderSize,
                  static_cast<const std::uint8_t*>(pixels.get()) + kInfoHeaderSize, pixelBytes);
      copied = true;
    }
  }
  if (!copied) {
    // A caller's block that cannot be opened is not released; the scaled
    // copy is the library's own and always is.
    handedOver.Release();
    return;
  }
  vavedad::WriteExportFile(fileName, image, fileSize);
}
