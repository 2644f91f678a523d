/*
 * Reads 24-bit BMP files into movable global blocks, and reads back the headers of a finished
 * file. Both functions open the file, measure it and take its two headers. ReadDibBlock then
 * checks the header values before it allocates, and lays the pixels out bottom-up behind a plain
 * 40-byte header. Owners release the file and the block on every early return; only success hands
 * the block to the caller.
 */
#include "bmp_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tool {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr WORD kBmpType = 0x4D42;  // "BM"

// The file's size, or -1.
long long FileSize(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long long size = std::ftell(file);
  return std::fseek(file, 0, SEEK_SET) == 0 ? size : -1;
}

bool ReadHeaders(std::FILE* file, BITMAPFILEHEADER& file_header, BITMAPINFOHEADER& info) {
  return std::fread(&file_header, sizeof file_header, 1, file) == 1 &&
         std::fread(&info, sizeof info, 1, file) == 1 && file_header.bfType == kBmpType;
}

// Frees a block unless it is released.
struct BlockFreer {
  void operator()(void* block) const { GlobalFree(block); }
};
using Block = std::unique_ptr<void, BlockFreer>;

}  // namespace

HGLOBAL ReadDibBlock(const std::string& path, std::string& why) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    why = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  const long long size = FileSize(file.get());
  BITMAPFILEHEADER file_header;
  BITMAPINFOHEADER info;
  // The tests run left to right, so info is looked at only once it has been read. A longer header
  // passes, since its first 40 bytes have the same layout.
  if (size < 0 || !ReadHeaders(file.get(), file_header, info) || info.biSize < sizeof info) {
    why = path + " is not a BMP file with a BITMAPINFOHEADER";
    return nullptr;
  }
  if (info.biBitCount != 24 || info.biCompression != BI_RGB || info.biPlanes != 1) {
    why = path + " is not a 24-bit uncompressed BMP (it has " + std::to_string(info.biBitCount) +
          " bits a pixel, compression " + std::to_string(info.biCompression) + ")";
    return nullptr;
  }
  // A top-down file has a negative height; INT32_MIN has no positive one.
  const bool top_down = info.biHeight < 0;
  if (info.biWidth <= 0 || info.biHeight == 0 || info.biHeight == INT32_MIN) {
    why = path + " has no image (width " + std::to_string(info.biWidth) + ", height " +
          std::to_string(info.biHeight) + ")";
    return nullptr;
  }
  const std::uint64_t height = top_down ? -std::int64_t{info.biHeight} : info.biHeight;
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 + 3 = 18, cut to 16.
  const std::uint64_t stride =
      (3 * std::uint64_t{static_cast<std::uint32_t>(info.biWidth)} + 3) & ~3ull;
  const std::uint64_t pixels = stride * height;
  // The offset is held to the file's size before it is subtracted, as the unsigned difference
  // would otherwise wrap. A 2x2 image has 16 bytes of pixels, so with offset 54 the file needs at
  // least 70.
  if (file_header.bfOffBits < sizeof file_header + info.biSize ||
      file_header.bfOffBits > static_cast<std::uint64_t>(size) ||
      static_cast<std::uint64_t>(size) - file_header.bfOffBits < pixels) {
    why = path + " is truncated: its header promises " + std::to_string(pixels) +
          " bytes of pixels at byte " + std::to_string(file_header.bfOffBits) + " of " +
          std::to_string(size);
    return nullptr;
  }
  if (sizeof info + pixels > SIZE_MAX) {
    why = path + " is too large for this process's memory";
    return nullptr;
  }

  Block block(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(sizeof info + pixels)));
  auto* bytes = block ? static_cast<std::uint8_t*>(GlobalLock(block.get())) : nullptr;
  if (!bytes) {
    why = "no memory for a block of " + std::to_string(sizeof info + pixels) + " bytes";
    return nullptr;
  }
  // The block's header is the file's first 40 bytes, made plain: bottom-up,
  // no colour table (the file's, if it has one, is not part of the image).
  info.biSize = sizeof info;
  info.biHeight = static_cast<LONG>(height);
  info.biClrUsed = 0;
  info.biClrImportant = 0;
  // The field has 32 bits; zero is allowed for an uncompressed image, so a larger size is left out
  // rather than cut short.
  info.biSizeImage = pixels <= UINT32_MAX ? static_cast<DWORD>(pixels) : 0;
  std::memcpy(bytes, &info, sizeof info);
  std::uint8_t* rows = bytes + sizeof info;
  bool read = std::fseek(file.get(), static_cast<long>(file_header.bfOffBits), SEEK_SET) == 0;
  if (read && !top_down) {
    read = std::fread(rows, 1, static_cast<std::size_t>(pixels), file.get()) == pixels;
  } else {
    // A top-down file starts with the top row, which belongs last in the block: with height 3 the
    // rows read go to 2, 1 and 0. A failed seek also lands here, and read being false ends the
    // loop at once.
    for (std::uint64_t row = height; read && row-- > 0;)
      read = std::fread(rows + row * stride, 1, static_cast<std::size_t>(stride), file.get()) ==
             stride;
  }
  GlobalUnlock(block.get());
  if (!read) {
    why = "cannot read the pixels of " + path;
    return nullptr;
  }
  return block.release();
}

// Compares the size in the header with the real one, so a cut-off file is refused; the pixels are
// not read. look is changed only on success.
bool LookAtBmp(const std::string& path, BmpLook& look) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  const long long size = FileSize(file.get());
  BITMAPFILEHEADER file_header;
  BITMAPINFOHEADER info;
  if (size < 0 || !ReadHeaders(file.get(), file_header, info) || file_header.bfSize != size)
    return false;
  look.width = info.biWidth;
  look.height = info.biHeight;
  look.bits = info.biBitCount;
  look.x_pels_per_meter = info.biXPelsPerMeter;
  look.file_size = static_cast<std::uint64_t>(size);
  return true;
}

}  // namespace tool
