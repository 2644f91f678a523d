/*
 * Builds a movable memory block holding a 24-bit DIB: the size is worked out and checked first,
 * then the block is allocated, locked and its 40 header bytes filled in. It is returned unlocked,
 * its pixels still zero.
 */
#include "ridariv/dib_block.h"

#include <cstdint>

#include "win32/win32.h"

namespace ridariv {
namespace {

void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void* NewDIBBlock(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  // Rows round up to four bytes: width 5 gives 15 + 3 = 18, then 18 / 4 * 4 = 16. In 64 bits
  // neither this nor the product below overflows, even for the largest int sides.
  const std::uint64_t stride = (3 * std::uint64_t(width) + 3) / 4 * 4;
  const std::uint64_t image = stride * std::uint64_t(height);
  // This limit also lets the cast to the 32-bit biSizeImage keep the whole value.
  if (40 + image > UINT32_MAX) return nullptr;

  // GHND zeroes the block, and with it every row's padding.
  HGLOBAL block = ::GlobalAlloc(GHND, static_cast<SIZE_T>(40 + image));
  if (!block) return nullptr;
  auto* header = static_cast<std::uint8_t*>(::GlobalLock(block));
  if (!header) {
    ::GlobalFree(block);
    return nullptr;
  }
  PutU32(header + 0, 40);                                  // biSize
  PutU32(header + 4, static_cast<std::uint32_t>(width));   // biWidth
  PutU32(header + 8, static_cast<std::uint32_t>(height));  // biHeight, bottom-up
  PutU16(header + 12, 1);                                  // biPlanes
  PutU16(header + 14, 24);                                 // biBitCount
  PutU32(header + 16, 0);                                  // biCompression: BI_RGB
  PutU32(header + 20, static_cast<std::uint32_t>(image));  // biSizeImage
  ::GlobalUnlock(block);
  return block;
}

}  // namespace ridariv
