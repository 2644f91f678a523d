// SaveBMP with the real picture library, its files read back by an
// independent BMP reader (netpbm's bmptopnm).
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/dib_builder.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

struct Ppm {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // top-down rows
};

// Decodes a BMP file with bmptopnm; width 0 if it refuses the file.
Ppm DecodeBmp(const std::string& path) {
  Ppm ppm;
  std::string command = "bmptopnm '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return ppm;
  int maxval = 0;
  if (std::fscanf(pipe, "P6 %d %d %d", &ppm.width, &ppm.height, &maxval) == 3 &&
      std::fgetc(pipe) != EOF && maxval == 255) {
    ppm.rgb.resize(3 * static_cast<std::size_t>(ppm.width) * ppm.height);
    if (std::fread(ppm.rgb.data(), 1, ppm.rgb.size(), pipe) != ppm.rgb.size()) ppm.width = 0;
  } else {
    ppm.width = 0;
  }
  pclose(pipe);
  return ppm;
}

// The pattern colour of source pixel (x, y), y in storage (bottom-up) order,
// as red, green, blue.
std::vector<std::uint8_t> SourceRgb(int x, int y) {
  std::uint8_t bgr[3];
  testdib::Pattern(x, y, bgr);
  return {bgr[2], bgr[1], bgr[0]};
}

std::vector<std::uint8_t> DecodedRgb(const Ppm& ppm, int x, int top_down_y) {
  const std::uint8_t* p =
      ppm.rgb.data() + 3 * (static_cast<std::size_t>(top_down_y) * ppm.width + x);
  return {p[0], p[1], p[2]};
}

TEST(SaveBmpDecodedTest, UnscaledFilesDecodeToTheSourcePixels) {
  testutil::TempDir dir;
  for (int width : {1, 2, 3, 4, 5, 33}) {
    std::string path = dir.File("plain.bmp");
    CFileExporter().SaveBMP(&path[0], 0, 0, testdib::MakeDib(width, 3), 96, 0);
    const Ppm ppm = DecodeBmp(path);
    ASSERT_EQ(ppm.width, width);
    ASSERT_EQ(ppm.height, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < width; ++x)
        EXPECT_EQ(DecodedRgb(ppm, x, 2 - y), SourceRgb(x, y)) << width << ": " << x << "," << y;
  }
}

// 7 x 5 into a 14 x 14 box: 14 x 10, every source pixel doubled both ways.
TEST(SaveBmpDecodedTest, EnlargementDoublesEveryPixel) {
  testutil::TempDir dir;
  std::string path = dir.File("double.bmp");
  HGLOBAL block = testdib::MakeDib(7, 5);
  const auto before = testdib::BlockBytes(block);
  CFileExporter().SaveBMP(&path[0], 14, 14, block, 300, 1);
  EXPECT_EQ(testdib::BlockBytes(block), before);
  GlobalFree(block);

  const Ppm ppm = DecodeBmp(path);
  ASSERT_EQ(ppm.width, 14);
  ASSERT_EQ(ppm.height, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 14; ++x)
      EXPECT_EQ(DecodedRgb(ppm, x, 9 - y), SourceRgb(x / 2, y / 2)) << x << "," << y;
  // The real picture library zeroes the padding of the new block: 42 pixel
  // bytes in a 44-byte row.
  const auto file = testutil::ReadFile(path);
  ASSERT_EQ(file.size(), 54u + 44 * 10);
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(file[54 + 44 * y + 42], 0);
    EXPECT_EQ(file[54 + 44 * y + 43], 0);
  }
}

}  // namespace
