// The BMP kinds beyond BITMAPINFOHEADER and its successors: OS/2 1.x and
// 2.x headers, and RLE8 and RLE4 compressed rows with their end-of-line,
// delta and end-of-bitmap codes. The files are laid out here byte by byte,
// the RLE codes by a small encoder of the test's own, and the converted
// JPEGs (quality 100, 4:4:4) are decoded with djpeg and compared with the
// pixels the test expects, sample by sample.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "ridariv/ridariv.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"

namespace {

using imagefiles::Image;
using testutil::Bytes;
using Colour = std::array<std::uint8_t, 3>;

// What quality 100 at 4:4:4 may change in a sample; a misplaced pixel
// changes it by far more.
constexpr int kMaxError = 8;

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, std::uint16_t(v)), Put16(b, std::uint16_t(v >> 16));
}

std::vector<Colour> Palette(int entries) {
  std::vector<Colour> p;
  for (int i = 0; i < entries; ++i)
    p.push_back(Colour{std::uint8_t((i * 73 + 20) & 255), std::uint8_t((i * 151 + 90) & 255),
                       std::uint8_t((i * 37 + 200) & 255)});
  return p;
}

// A file header, an info header of `info_size` bytes, the palette (3 bytes
// an entry after a 12-byte header, 4 otherwise) and `pixels`.
Bytes Assemble(int info_size, int width, int height, int bits, std::uint32_t compression,
               const std::vector<Colour>& palette, const Bytes& pixels) {
  Bytes info;
  Put32(info, std::uint32_t(info_size));
  if (info_size == 12) {
    Put16(info, std::uint16_t(width)), Put16(info, std::uint16_t(height));
    Put16(info, 1), Put16(info, std::uint16_t(bits));
  } else {
    Put32(info, std::uint32_t(width)), Put32(info, std::uint32_t(height));
    Put16(info, 1), Put16(info, std::uint16_t(bits));
    if (info_size >= 40) {
      Put32(info, compression), Put32(info, std::uint32_t(pixels.size()));
      Put32(info, 2835), Put32(info, 2835), Put32(info, std::uint32_t(palette.size())),
          Put32(info, 0);
    }
    info.resize(std::size_t(info_size), 0);
  }
  Bytes table;
  for (const Colour& c : palette) {
    table.push_back(c[2]), table.push_back(c[1]), table.push_back(c[0]);
    if (info_size != 12) table.push_back(0);
  }
  Bytes b = {'B', 'M'};
  const std::uint32_t offset = std::uint32_t(14 + info.size() + table.size());
  Put32(b, std::uint32_t(offset + pixels.size())), Put32(b, 0), Put32(b, offset);
  b.insert(b.end(), info.begin(), info.end());
  b.insert(b.end(), table.begin(), table.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Uncompressed rows, bottom-up, of palette indices (1, 4 or 8 bits) or of
// 0xRRGGBB values (24 bits).
Bytes Rows(int width, int height, int bits, const std::function<std::uint32_t(int, int)>& raw) {
  const std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
  Bytes pixels(stride * height, 0);
  for (int r = 0; r < height; ++r) {
    std::uint8_t* row = pixels.data() + stride * r;
    const int y = height - 1 - r;
    for (int x = 0; x < width; ++x) {
      std::uint32_t v = raw(x, y);
      if (bits == 24) {
        row[std::size_t{3} * x] = std::uint8_t(v),
                             row[std::size_t{3} * x + 1] = std::uint8_t(v >> 8);
        row[3 * x + 2] = std::uint8_t(v >> 16);
      } else {
        row[x * bits / 8] |= std::uint8_t(v << (8 - bits - x * bits % 8));
      }
    }
  }
  return pixels;
}

// RLE codes for an image of palette indices given top row first, stored
// bottom-up unless `top_down`; pixels without an index are skipped with
// delta codes (within a row, and whole rows), and the rows after the last
// index with an end of bitmap.
Bytes EncodeRle(int width, int height, int bits,
                const std::function<std::optional<unsigned>(int, int)>& index,
                bool top_down = false) {
  Bytes codes;
  const bool four = bits == 4;
  auto stored = [&](int r, int x) { return index(x, top_down ? r : height - 1 - r); };
  auto row_empty = [&](int r) {
    for (int x = 0; x < width; ++x)
      if (stored(r, x)) return false;
    return true;
  };
  int last = height - 1;
  while (last >= 0 && row_empty(last)) --last;
  for (int r = 0; r <= last; ++r) {
    if (row_empty(r)) {  // at the start of a row: up over the empty ones
      int skip = 1;
      while (r + skip <= last && row_empty(r + skip) && skip < 255) ++skip;
      codes.insert(codes.end(), {0, 2, 0, std::uint8_t(skip)});
      r += skip - 1;
      continue;
    }
    int x = 0;
    while (x < width) {
      if (!stored(r, x)) {
        int gap = 1;
        while (x + gap < width && !stored(r, x + gap) && gap < 255) ++gap;
        if (x + gap == width) break;  // the end of line skips the rest
        codes.insert(codes.end(), {0, 2, std::uint8_t(gap), 0});
        x += gap;
        continue;
      }
      const unsigned v = *stored(r, x);
      int run = 1;
      while (x + run < width && stored(r, x + run) == v && run < 255) ++run;
      if (run >= 3) {
        codes.push_back(std::uint8_t(run));
        codes.push_back(std::uint8_t(four ? v << 4 | v : v));
        x += run;
        continue;
      }
      // A literal stretch up to the next run of three, as absolute codes
      // when it has three pixels or more.
      int n = 0;
      while (x + n < width && stored(r, x + n) && n < 254) {
        const auto w = stored(r, x + n);
        if (x + n + 2 < width && stored(r, x + n + 1) == w && stored(r, x + n + 2) == w) break;
        ++n;
      }
      if (n < 3) {
        for (int i = 0; i < std::max(n, 1); ++i)
          codes.push_back(1),
              codes.push_back(std::uint8_t(four ? *stored(r, x + i) << 4 : *stored(r, x + i)));
        x += std::max(n, 1);
        continue;
      }
      codes.push_back(0), codes.push_back(std::uint8_t(n));
      Bytes data;
      for (int i = 0; i < n; ++i) {
        const unsigned w = *stored(r, x + i);
        if (!four) {
          data.push_back(std::uint8_t(w));
        } else if (i % 2 == 0) {
          data.push_back(std::uint8_t(w << 4));
        } else {
          data.back() |= std::uint8_t(w);
        }
      }
      if (data.size() % 2) data.push_back(0);
      codes.insert(codes.end(), data.begin(), data.end());
      x += n;
    }
    if (r < last) codes.insert(codes.end(), {0, 0});
  }
  codes.insert(codes.end(), {0, 1});
  return codes;
}

Image Expected(int width, int height, const std::vector<Colour>& palette,
               const std::function<std::optional<unsigned>(int, int)>& index) {
  return imagefiles::MakeImage(width, height, 3,
                               [&](int x, int y) { return palette[index(x, y).value_or(0)]; });
}

class ConvFileBmpKindsTest : public ::testing::Test {
 protected:
  void ExpectConvertsTo(const Bytes& source, const Image& truth) {
    testutil::WriteFile(source_, source);
    CPictureLibrary library;
    ASSERT_EQ(library.ConvFile(source_.data(), dest_.data(), RIDARIV_CONVERT_JPEG, 0,
                               RIDARIV_SUBSAMPLING_444, 0, 100),
              RIDARIV_OK);
    const Image decoded = imagefiles::DecodeWithDjpeg(dest_);
    ASSERT_EQ(decoded.width, truth.width);
    ASSERT_EQ(decoded.height, truth.height);
    ASSERT_EQ(decoded.channels, truth.channels);
    EXPECT_LE(imagefiles::MaxDifference(decoded, truth), kMaxError);
  }

  testutil::TempDir dir_;
  std::string source_ = dir_.File("source");
  std::string dest_ = dir_.File("dest.jpg");
};

TEST_F(ConvFileBmpKindsTest, OS2Headers) {
  const int width = 53, height = 90;
  auto blocks = [](unsigned entries) {
    return [=](int x, int y) { return std::uint32_t((x / 4 + y / 5 * 3) % entries); };
  };
  const Image rgb = imagefiles::Pattern(width, height);
  auto packed = [&](int x, int y) {
    const std::uint8_t* p = rgb.At(x, y);
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  };
  auto paletted = [&](int info_size, int bits, int entries) {
    const auto palette = Palette(entries);
    const auto raw = blocks(unsigned(entries));
    return std::make_pair(
        Assemble(info_size, width, height, bits, 0, palette, Rows(width, height, bits, raw)),
        imagefiles::MakeImage(width, height, 3, [&](int x, int y) { return palette[raw(x, y)]; }));
  };
  struct Case {
    const char* name;
    std::pair<Bytes, Image> file;
  };
  const Case cases[] = {
      {"1.x, 1 bit", paletted(12, 1, 2)},
      {"1.x, 4 bits", paletted(12, 4, 16)},
      {"1.x, 8 bits", paletted(12, 8, 256)},
      {"1.x, 8 bits, a palette shorter than 256", paletted(12, 8, 40)},
      {"1.x, 24 bits",
       {Assemble(12, width, height, 24, 0, {}, Rows(width, height, 24, packed)), rgb}},
      {"2.x (64 bytes), 8 bits", paletted(64, 8, 200)},
      {"2.x (64 bytes), 24 bits",
       {Assemble(64, width, height, 24, 0, {}, Rows(width, height, 24, packed)), rgb}},
      {"2.x (16 bytes), 4 bits", paletted(16, 4, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectConvertsTo(c.file.first, c.file.second);
  }
}

TEST_F(ConvFileBmpKindsTest, RunLengthEncoded) {
  // Taller than two strips of rows; runs, literal stretches, a skipped
  // block and skipped whole rows that cross strip boundaries, and skipped
  // rows at the end.
  const int width = 83, height = 150;
  auto make = [&](unsigned entries) {
    return [=](int x, int y) -> std::optional<unsigned> {
      if (x >= 10 && x < 40 && y >= 55 && y < 72) return std::nullopt;
      if (y >= 124 && y < 131) return std::nullopt;
      if (y < 4) return std::nullopt;
      if (x >= 60 && x < 75) return unsigned(x * 7 + y * 3) % entries;  // literal
      return unsigned(x / (3 + y % 5) + y / 9) % entries;
    };
  };
  struct Case {
    const char* name;
    int bits, entries, info_size;
    bool top_down;
  };
  const Case cases[] = {
      {"RLE8", 8, 256, 40, false},
      {"RLE8, 20 colours", 8, 20, 40, false},
      {"RLE4", 4, 16, 40, false},
      {"RLE8, OS/2 2.x header", 8, 256, 64, false},
      {"RLE4, V5 header", 4, 12, 124, false},
      {"RLE8 stored top-down", 8, 256, 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto index = make(unsigned(c.entries));
    const auto palette = Palette(c.entries);
    const Bytes codes = EncodeRle(width, height, c.bits, index, c.top_down);
    ExpectConvertsTo(Assemble(c.info_size, width, c.top_down ? -height : height, c.bits,
                              c.bits == 8 ? 1 : 2, palette, codes),
                     Expected(width, height, palette, index));
  }
}

TEST_F(ConvFileBmpKindsTest, RunLengthCodesByHand) {
  const auto palette = Palette(16);
  auto file = [&](int bits, const Bytes& codes, int width, int height) {
    return Assemble(40, width, height, bits, bits == 8 ? 1 : 2, palette, codes);
  };
  auto image = [&](int width, const std::vector<std::vector<unsigned>>& rows) {
    return imagefiles::MakeImage(width, int(rows.size()), 3,
                                 [&](int x, int y) { return palette[rows[y][x]]; });
  };
  struct Case {
    const char* name;
    Bytes bmp;
    Image truth;
  };
  const Case cases[] = {
      // Stored bottom-up: the first codes are the bottom row.
      {"RLE4 alternating runs, odd absolute, delta, end of line",
       file(4, {5, 0x12, 0, 3, 0x34, 0x50, 0, 0,  // 1 2 1 2 1 3 4 5
                0, 2,    2, 1, 2,    0x67, 0, 0,  // up one, right 2: 6 7 at x 2..3
                8, 0x9A, 0, 1},                   // 9 A 9 A 9 A 9 A
            8, 4),
       image(8, {{9, 10, 9, 10, 9, 10, 9, 10},
                 {0, 0, 6, 7, 0, 0, 0, 0},
                 {0, 0, 0, 0, 0, 0, 0, 0},
                 {1, 2, 1, 2, 1, 3, 4, 5}})},
      {"RLE8 runs past the row's end are cut; end of bitmap early",
       file(8, {9, 3, 0, 0, 2, 4, 0, 4, 5, 6, 7, 8, 0, 1}, 6, 3),
       image(6, {{0, 0, 0, 0, 0, 0}, {4, 4, 5, 6, 7, 8}, {3, 3, 3, 3, 3, 3}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectConvertsTo(c.bmp, c.truth);
  }
}

TEST_F(ConvFileBmpKindsTest, DamagedRunLengthCodes) {
  const auto palette = Palette(16);
  struct Case {
    const char* name;
    Bytes codes;
  };
  const Case cases[] = {
      {"no end of bitmap before the rows end", {4, 1, 0, 0}},
      {"cut in an absolute stretch", {0, 6, 1, 2}},
      {"cut in a delta", {0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(source_, Assemble(40, 4, 3, 8, 1, palette, c.codes));
    CPictureLibrary library;
    EXPECT_EQ(library.ConvFile(source_.data(), dest_.data(), RIDARIV_CONVERT_JPEG, 0, 0, 0, 90),
              RIDARIV_E_FORMAT);
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"source"}));
  }
}

}  // namespace
