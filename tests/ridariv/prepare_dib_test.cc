// PrepareDIB's blocks, byte for byte.
#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "ridariv/ridariv.h"
#include "testing/test_util.h"
#include "win32/win32.h"

namespace {

using testutil::Bytes;

// Copies the first `size` bytes and unlocks the block, so the checks work on a copy and GlobalFree
// later meets no lock from here. A failed lock records a failure and returns an empty vector.
Bytes BlockBytes(void* block, std::size_t size) {
  auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  Bytes bytes(p, p + size);
  GlobalUnlock(block);
  return bytes;
}

TEST(PrepareDIBTest, HeaderAndZeroedPixels) {
  struct Case {
    int width, height;
    std::uint32_t image_size;  // stride x height, worked out by hand
  };
  const Case cases[] = {
      {5, 3, 16 * 3},  // 15 bytes a row + 1 padding
      {1, 1, 4},       // 3 + 1
      {2, 7, 8 * 7},   // 6 + 2
      {4, 2, 12 * 2},  // no padding
      {1000, 1, 3000},
  };
  CPictureLibrary library;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    void* block = library.PrepareDIB(c.width, c.height);
    ASSERT_NE(block, nullptr);
    const std::size_t size = 40 + c.image_size;
    // At least, not exactly: GlobalSize may report more than was asked for.
    EXPECT_GE(GlobalSize(block), size);
    Bytes b = BlockBytes(block, size);
    // Stops on the empty copy of a failed lock, before any field is read from it.
    ASSERT_EQ(b.size(), size);
    EXPECT_EQ(testutil::U32(b, 0), 40u);            // biSize
    EXPECT_EQ(testutil::I32(b, 4), c.width);        // biWidth
    EXPECT_EQ(testutil::I32(b, 8), c.height);       // biHeight, bottom-up
    EXPECT_EQ(testutil::U16(b, 12), 1u);            // biPlanes
    EXPECT_EQ(testutil::U16(b, 14), 24u);           // biBitCount
    EXPECT_EQ(testutil::U32(b, 16), 0u);            // BI_RGB
    EXPECT_EQ(testutil::U32(b, 20), c.image_size);  // biSizeImage
    // Byte 24 follows biSizeImage, so this covers the last 16 header bytes as well as the pixels
    // and row padding.
    for (std::size_t i = 24; i < size; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
    // GlobalFree returns null on success and the handle on failure.
    EXPECT_EQ(GlobalFree(block), nullptr);
  }
}

TEST(PrepareDIBTest, RefusesSizesWithoutAllocating) {
  // The last three sizes are positive, but their byte counts pass 32 bits. In 32-bit arithmetic
  // 196608 x 65536 wraps to 0, and 40 + 4 x 1073741814 wraps to 0 too.
  const std::pair<int, int> cases[] = {
      {0, 1},
      {1, 0},
      {-1, 5},
      {5, -1},
      {INT_MIN, INT_MIN},
      {65536, 65536},                   // 196608 x 65536 bytes of pixels
      {INT_MAX, 1},                     // the stride alone exceeds 32 bits
      {1, (0xFFFFFFFFu - 40) / 4 + 1},  // 40 + 4 x height is 2^32
  };
  CPictureLibrary library;
  for (auto [width, height] : cases) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    EXPECT_EQ(library.PrepareDIB(width, height), nullptr);
  }
}

}  // namespace
