// The layout of a DIB block: a 40-byte BITMAPINFOHEADER with the signed
// width at byte 4 and height at byte 8, then 24-bit pixel rows, bottom-up,
// each padded to a multiple of 4 bytes.
#ifndef VAVEDAD_BITMAP_DIB_H
#define VAVEDAD_BITMAP_DIB_H

#include <cstdint>
#include <cstring>

namespace vavedad {

constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kWidthOffset = 4;
constexpr std::size_t kHeightOffset = 8;

// Bytes per stored row of `width` 24-bit pixels, for width >= 0.
constexpr std::uint64_t RowStride(std::int64_t width) {
  return static_cast<std::uint64_t>((3 * width + 3) / 4 * 4);
}

inline std::int32_t ReadInt32(const void* at) {
  std::int32_t value;
  std::memcpy(&value, at, sizeof value);  // little-endian, as the format is
  return value;
}

inline std::int32_t DibWidth(const void* block) {
  return ReadInt32(static_cast<const std::uint8_t*>(block) + kWidthOffset);
}

inline std::int32_t DibHeight(const void* block) {
  return ReadInt32(static_cast<const std::uint8_t*>(block) + kHeightOffset);
}

// The largest BMP file: its size field has 32 bits.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;
constexpr std::uint64_t kFileHeaderSize = 14 + kInfoHeaderSize;

// Whether a width x height image can be written as a BMP file at all.
constexpr bool FitsBmpFile(std::int64_t width, std::int64_t height) {
  return width > 0 && height >= 0 && static_cast<std::uint64_t>(width) <= kMaxFileSize / 3 &&
         RowStride(width) * static_cast<std::uint64_t>(height) <= kMaxFileSize - kFileHeaderSize;
}

// Whether a block of `block_size` bytes (0: unknown) holding a header that
// says width x height is one this library can read without going outside it.
// Only the file has the format's size limit: a block of any size that the
// box shrinks may be read. (A width and a height of 32 bits give at most
// 6.4e9 x 2.1e9 bytes, well inside 64 bits.)
constexpr bool IsReadableDib(std::int64_t width, std::int64_t height, std::uint64_t block_size) {
  return width > 0 && height > 0 &&
         (block_size == 0 ||
          block_size >= kInfoHeaderSize + RowStride(width) * static_cast<std::uint64_t>(height));
}

}  // namespace vavedad

#endif  // VAVEDAD_BITMAP_DIB_H
