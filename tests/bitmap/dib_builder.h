// Builds DIB blocks for tests, the way a host would.
#ifndef VAVEDAD_TESTS_BITMAP_DIB_BUILDER_H
#define VAVEDAD_TESTS_BITMAP_DIB_BUILDER_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "win32/win32.h"

namespace testdib {

inline std::size_t Stride(std::int64_t width) {
  return static_cast<std::size_t>((3 * width + 3) / 4 * 4);
}

// The colour of pixel (x, y) of the test pattern; every pixel of an image up
// to 256 x 256 differs, so a test can tell which source pixel was taken.
inline void Pattern(int x, int y, std::uint8_t* bgr) {
  bgr[0] = static_cast<std::uint8_t>(x);
  bgr[1] = static_cast<std::uint8_t>(y);
  bgr[2] = static_cast<std::uint8_t>(x * 7 + y * 13);
}

// The packed DIB bytes: header (width, height, 24 bits) and pattern pixels;
// each row's padding bytes are 0xA0 + their index, to see them copied.
inline std::vector<std::uint8_t> DibBytes(std::int32_t width, std::int32_t height) {
  const std::size_t stride = Stride(width);
  const std::size_t rows = height > 0 ? static_cast<std::size_t>(height) : 0;
  std::vector<std::uint8_t> bytes(40 + stride * rows, 0);
  const std::int32_t fields[] = {40, width, height};
  std::memcpy(bytes.data(), fields, sizeof fields);
  bytes[12] = 1;
  bytes[14] = 24;
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* row = bytes.data() + 40 + y * stride;
    for (int x = 0; x < width; ++x) Pattern(x, static_cast<int>(y), row + std::size_t{3} * x);
    for (std::size_t p = 3 * static_cast<std::size_t>(width); p < stride; ++p)
      row[p] = static_cast<std::uint8_t>(0xA0 + p - std::size_t{3} * width);
  }
  return bytes;
}

// A block holding `bytes`, movable as a host's usually are, or fixed.
inline HGLOBAL MakeBlock(const std::vector<std::uint8_t>& bytes, bool movable = true) {
  HGLOBAL block = GlobalAlloc(movable ? GMEM_MOVEABLE : GMEM_FIXED, bytes.size());
  if (!block) return nullptr;
  void* p = GlobalLock(block);
  std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

inline HGLOBAL MakeDib(std::int32_t width, std::int32_t height, bool movable = true) {
  return MakeBlock(DibBytes(width, height), movable);
}

// The bytes of a live block.
inline std::vector<std::uint8_t> BlockBytes(HGLOBAL block) {
  const SIZE_T size = GlobalSize(block);
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
  std::vector<std::uint8_t> bytes(p, p + size);
  GlobalUnlock(block);
  return bytes;
}

// Whether `block` is still a live block of the platform layer.
inline bool IsLive(HGLOBAL block) { return GlobalSize(block) != 0; }

}  // namespace testdib

#endif  // VAVEDAD_TESTS_BITMAP_DIB_BUILDER_H
