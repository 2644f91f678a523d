#include "bitmap/scale_nearest.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vavedad::PixelArea;

// An image whose pixel (x, y) holds x in byte 0 and y in byte 1, padded rows.
struct Image {
  Image(int w, int h, std::uint8_t fill)
      : width(w), height(h), stride((std::size_t{3} * w + 3) / 4 * 4) {
    bytes.assign(stride * h, fill);
  }
  static Image Indexed(int w, int h) {
    Image image(w, h, 0xCC);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = image.Pixel(x, y);
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = static_cast<std::uint8_t>(x ^ y);
      }
    return image;
  }
  std::uint8_t* Pixel(int x, int y) { return bytes.data() + y * stride + std::size_t{3} * x; }
  PixelArea Area() { return {bytes.data(), width, height, stride}; }
  int width, height;
  std::size_t stride;
  std::vector<std::uint8_t> bytes;
};

// Which source column and row each result pixel came from.
std::vector<int> Columns(Image& out, int row) {
  std::vector<int> columns;
  for (int x = 0; x < out.width; ++x) columns.push_back(out.Pixel(x, row)[0]);
  return columns;
}

TEST(ScaleNearestTest, SamplesTheCentreOfEachCell) {
  struct Case {
    int src_width, width;
    std::vector<int> columns;
  } cases[] = {
      {3, 2, {0, 2}},          {2, 4, {0, 0, 1, 1}}, {4, 2, {1, 3}},
      {5, 5, {0, 1, 2, 3, 4}}, {6, 4, {0, 2, 3, 5}},  // steps of 1.5 from 0.75
  };
  for (const Case& c : cases) {
    Image src = Image::Indexed(c.src_width, 1);
    Image out(c.width, 1, 0);
    vavedad::ScaleNearest(src.Area(), out.Area());
    EXPECT_EQ(Columns(out, 0), c.columns) << c.src_width << " -> " << c.width;
  }
}

TEST(ScaleNearestTest, FourByTwoToTwoByOneTakesRowOneColumnsOneAndThree) {
  Image src = Image::Indexed(4, 2);
  Image out(2, 1, 0);
  vavedad::ScaleNearest(src.Area(), out.Area());
  EXPECT_EQ(0, std::memcmp(out.Pixel(0, 0), src.Pixel(1, 1), 3));
  EXPECT_EQ(0, std::memcmp(out.Pixel(1, 0), src.Pixel(3, 1), 3));
}

TEST(ScaleNearestTest, NeverWritesRowPadding) {
  Image src = Image::Indexed(7, 5);
  Image out(5, 9, 0xEE);  // stride 16, 15 pixel bytes, 1 padding byte
  vavedad::ScaleNearest(src.Area(), out.Area());
  for (int y = 0; y < out.height; ++y) EXPECT_EQ(out.bytes[y * out.stride + 15], 0xEE);
}

// The same sampling written the plain way, one position at a time, carried
// by repeated addition: the fast path must agree with it byte for byte.
Image Reference(Image& src, int w, int h) {
  Image out(w, h, 0x55);
  const double x_step = static_cast<double>(src.width) / w;
  const double y_step = static_cast<double>(src.height) / h;
  double y = y_step * 0.5;
  for (int r = 0; r < h; ++r) {
    int sy = static_cast<int>(y);
    double x = x_step * 0.5;
    for (int c = 0; c < w; ++c) {
      int sx = static_cast<int>(x);
      std::memcpy(out.Pixel(c, r), src.Pixel(sx, sy), 3);
      x += x_step;
    }
    y += y_step;
  }
  return out;
}

TEST(ScaleNearestTest, MatchesPlainRepeatedAdditionOnManySizes) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> size(1, 97);
  for (int i = 0; i < 300; ++i) {
    Image src = Image::Indexed(size(rng), size(rng));
    const int w = size(rng) * 3;
    const int h = size(rng);
    Image expected = Reference(src, w, h);
    Image out(w, h, 0x55);
    vavedad::ScaleNearest(src.Area(), out.Area());
    ASSERT_EQ(out.bytes, expected.bytes)
        << src.width << "x" << src.height << " -> " << w << "x" << h;
  }
}

// Carried by addition, the fourth of 2 columns into 7 sits at
// 0.9999999999999999 and takes column 0; computed afresh, 3.5 x 2/7 is 1.0.
// Rows are sampled the same way.
TEST(ScaleNearestTest, PositionsAreCarriedByAddition) {
  Image src = Image::Indexed(2, 2);
  Image out(7, 7, 0);
  vavedad::ScaleNearest(src.Area(), out.Area());
  EXPECT_EQ(Columns(out, 0), (std::vector<int>{0, 0, 0, 0, 1, 1, 1}));
  std::vector<int> rows;
  for (int r = 0; r < 7; ++r) rows.push_back(out.Pixel(0, r)[1]);
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 0, 0, 1, 1, 1}));
}

}  // namespace
