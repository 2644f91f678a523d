// ConvFile's conversions, checked with djpeg and by the JPEG's own markers.
#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "ridariv/ridariv.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"

namespace {

using imagefiles::BmpLayout;
using imagefiles::Image;
using imagefiles::PngLayout;
using testutil::Bytes;
using Colour = std::array<std::uint8_t, 3>;

// Quality 95 at 4:4:4 keeps these smooth or blocky test images well above
// this; a flipped, mirrored or channel-swapped image falls far below it.
constexpr double kMinPSNR = 30;

// Row y of the result is row height - 1 - y of the source, copied as one run of width * channels
// bytes, so the pixels must be packed with no padding between rows. ExpectConvertsTo uses the
// result as a picture that must not match.
Image FlipVertically(const Image& image) {
  Image out = image;
  const std::size_t stride = std::size_t(image.width) * image.channels;
  for (int y = 0; y < image.height; ++y)
    std::copy_n(image.At(0, image.height - 1 - y), stride, out.pixels.begin() + stride * y);
  return out;
}

// Reads three samples a pixel, so the image must have three channels. The weights are those of
// JPEG's Y component and add up to 1, so white stays 255 and the rounded value fits in a byte.
Image Grey(const Image& image) {
  return imagefiles::MakeImage(image.width, image.height, 1, [&](int x, int y) {
    const std::uint8_t* p = image.At(x, y);
    auto v = static_cast<std::uint8_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
    return Colour{v, v, v};
  });
}

// A pseudo-random palette index per 8x8 block, so that the image has sharp
// edges only on JPEG block boundaries and no symmetry.
unsigned BlockIndex(int x, int y, unsigned colours) {
  // Dividing by 8 gives the 64 pixels of a block one hash. The products wrap, as unsigned
  // arithmetic may, and `colours` must not be zero. Block (0, 0) hashes to 0 and so takes index 0.
  unsigned h = unsigned(x / 8) * 2654435761u ^ unsigned(y / 8) * 40503u;
  h ^= h >> 13;
  return (h * 2246822519u >> 7) % colours;
}

class ConvFileTest : public ::testing::Test {
 protected:
  // Each call overwrites both source_ and dest_, so a test that compares two conversions must read
  // what it needs from the first before it calls again. The defaults, 4:4:4 at quality 95, lose
  // little enough for the PSNR checks.
  int Convert(const Bytes& source, int dpi = 0, int subsampling = RIDARIV_SUBSAMPLING_444,
              int flags = 0, int quality = 95) {
    testutil::WriteFile(source_, source);
    CPictureLibrary library;
    return library.ConvFile(source_.data(), dest_.data(), RIDARIV_CONVERT_JPEG, dpi, subsampling,
                            flags, quality);
  }

  Image Decoded() { return imagefiles::DecodeWithDjpeg(dest_); }
  imagefiles::JpegMarkers Markers() { return imagefiles::ReadMarkers(testutil::ReadFile(dest_)); }

  // Converts and checks the decoded JPEG against `truth`.
  void ExpectConvertsTo(const Bytes& source, const Image& truth, double min_psnr = kMinPSNR) {
    // A failed ASSERT leaves this helper but not the test that called it: a loop over cases goes
    // on to the next one.
    ASSERT_EQ(Convert(source), RIDARIV_OK);
    Image decoded = Decoded();
    // The sizes and channel counts must agree before the samples can be compared one to one.
    ASSERT_EQ(decoded.width, truth.width);
    ASSERT_EQ(decoded.height, truth.height);
    ASSERT_EQ(decoded.channels, truth.channels);
    EXPECT_GE(imagefiles::PSNR(decoded, truth), min_psnr);
    // The negative check: at the default limit the upside-down picture must score below 22 dB. It
    // needs a `truth` that differs clearly from its own mirror image, so a flat or symmetric
    // picture would fail here.
    EXPECT_LT(imagefiles::PSNR(decoded, FlipVertically(truth)), min_psnr - 8);
    // Compares the whole directory, so a temporary file left behind by the conversion fails the
    // test. Tests that put other files into dir_ can't use this helper.
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"source", "out.jpg"}));
  }

  // Must stay declared before the two paths, whose initialisers call it: members are initialised
  // in the order of declaration.
  testutil::TempDir dir_;
  std::string source_ = dir_.File("source");  // no extension: found by content
  std::string dest_ = dir_.File("out.jpg");
};

TEST_F(ConvFileTest, TrueColourBMPs) {
  // Neither side is a multiple of 8, so the JPEG has partial blocks at both edges. A 24-bit row
  // takes 37 * 3 = 111 bytes and is padded to 112, a 16-bit one 74, padded to 76.
  const Image truth = imagefiles::Pattern(37, 29);
  auto rgb = [&](int x, int y) { return truth.At(x, y); };
  struct Case {
    const char* name;
    BmpLayout layout;
    // The pixel value as the file stores it, already laid out to suit the case's masks or bit
    // depth.
    std::function<std::uint32_t(int, int)> raw;
  };
  // Red ends up in bits 16 to 23 and blue in the lowest byte, which a little-endian file stores as
  // blue, green, red.
  auto packed24 = [&](int x, int y) {
    return std::uint32_t(rgb(x, y)[0]) << 16 | std::uint32_t(rgb(x, y)[1]) << 8 | rgb(x, y)[2];
  };
  // Each channel scaled to `bits` bits and placed at `shift`.
  auto field = [](std::uint8_t v, int bits, int shift) {
    // Adding 127 before the division rounds to the nearest level. For v = 128 in 5 bits: (128 * 31
    // + 127) / 255 = 16; 255 gives the full 31.
    return std::uint32_t((v * ((1u << bits) - 1) + 127) / 255) << shift;
  };
  // Bit 15 stays zero, as 5-5-5 has no use for it.
  auto rgb555 = [&](int x, int y) {
    const std::uint8_t* p = rgb(x, y);
    return field(p[0], 5, 10) | field(p[1], 5, 5) | field(p[2], 5, 0);
  };
  auto rgb565 = [&](int x, int y) {
    const std::uint8_t* p = rgb(x, y);
    return field(p[0], 5, 11) | field(p[1], 6, 5) | field(p[2], 5, 0);
  };
  auto rgb101010 = [&](int x, int y) {
    const std::uint8_t* p = rgb(x, y);
    return field(p[0], 10, 20) | field(p[1], 10, 10) | field(p[2], 10, 0);
  };
  // Compression 0 is BI_RGB, where the bit depth alone fixes the channels' places, and 3 is
  // bitfields, where the masks do. The masks are left at zero for BI_RGB.
  auto with = [](int bits, std::uint32_t compression, std::uint32_t info_size, bool top_down,
                 std::array<std::uint32_t, 3> masks = {}) {
    BmpLayout l;
    l.bits = bits;
    l.compression = compression;
    l.info_size = info_size;
    l.top_down = top_down;
    l.masks = masks;
    return l;
  };
  const Case cases[] = {
      {"24-bit bottom-up", with(24, 0, 40, false), packed24},
      {"24-bit top-down", with(24, 0, 40, true), packed24},
      {"24-bit V5 header", with(24, 0, 124, false), packed24},
      {"32-bit BI_RGB", with(32, 0, 40, false), packed24},
      {"32-bit BI_RGB top-down", with(32, 0, 40, true), packed24},
      {"32-bit 10-10-10 bitfields", with(32, 3, 40, false, {0x3FF00000, 0xFFC00, 0x3FF}),
       rgb101010},
      {"32-bit 8-8-8 bitfields, V4", with(32, 3, 108, false, {0xFF0000, 0xFF00, 0xFF}), packed24},
      {"32-bit B-G-R bitfields, V5", with(32, 3, 124, true, {0xFF, 0xFF00, 0xFF0000}),
       [&](int x, int y) {
         // Red sits in the lowest byte here, the reverse of packed24. A reader that ignored the
         // masks would swap red and blue and miss the PSNR limit.
         const std::uint8_t* p = rgb(x, y);
         return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
       }},
      {"16-bit BI_RGB 5-5-5", with(16, 0, 40, false), rgb555},
      {"16-bit 5-6-5 bitfields", with(16, 3, 40, true, {0xF800, 0x07E0, 0x001F}), rgb565},
      {"16-bit 5-6-5 bitfields, V5", with(16, 3, 124, false, {0xF800, 0x07E0, 0x001F}), rgb565},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectConvertsTo(imagefiles::MakeBMP(truth.width, truth.height, c.layout, c.raw), truth);
  }
}

TEST_F(ConvFileTest, PaletteBMPs) {
  struct Case {
    const char* name;
    int bits;
    bool top_down;
    std::vector<Colour> palette;
    // One where all the palette's entries have equal red, green and blue, otherwise three: a grey
    // palette must give a one-component JPEG even though the BMP stores it as colours.
    int expect_channels;
  };
  std::vector<Colour> colours256, greys16, colours16;
  // The blue value i * 7 is cut to its low byte, so entry 37 gets 259 - 256 = 3. Red alone keeps
  // the 256 entries distinct.
  for (int i = 0; i < 256; ++i)
    colours256.push_back(Colour{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
  for (int i = 0; i < 16; ++i) {
    // Steps of 17 spread 16 levels over the full range, from 0 to 15 * 17 = 255.
    auto g = std::uint8_t(i * 17);
    greys16.push_back(Colour{g, g, g});
    colours16.push_back(
        Colour{std::uint8_t(i * 16), std::uint8_t(i % 4 * 80), std::uint8_t(250 - i * 15)});
  }
  std::vector<Colour> ramp;
  for (int i = 0; i < 256; ++i)
    ramp.push_back(Colour{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  const Case cases[] = {
      {"8-bit colour", 8, false, colours256, 3},
      {"8-bit grey ramp", 8, false, ramp, 1},
      {"8-bit 16 greys, top-down", 8, true, greys16, 1},
      {"4-bit colour", 4, false, colours16, 3},
      {"4-bit colour top-down", 4, true, colours16, 3},
      {"4-bit greys", 4, false, greys16, 1},
      {"1-bit red and blue", 1, false, {Colour{220, 20, 10}, Colour{0, 40, 200}}, 3},
      {"1-bit black and white", 1, true, {Colour{0, 0, 0}, Colour{255, 255, 255}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Odd sizes, so that rows end inside a byte and carry padding.
    const int width = 61, height = 43;
    // Bounds the indices by the palette's own length, so the 16-entry palette at 8 bits is never
    // indexed past its end. The truth and the BMP call BlockIndex with the same count and so agree
    // on each pixel.
    const unsigned count = unsigned(c.palette.size());
    Image truth = imagefiles::MakeImage(width, height, c.expect_channels, [&](int x, int y) {
      return c.palette[BlockIndex(x, y, count)];
    });
    BmpLayout layout;
    layout.bits = c.bits;
    layout.top_down = c.top_down;
    layout.palette = c.palette;
    ExpectConvertsTo(imagefiles::MakeBMP(width, height, layout,
                                         [&](int x, int y) { return BlockIndex(x, y, count); }),
                     truth);
    // There is one sampling entry for each component. The markers come from the dest_ that the
    // check above has just written.
    EXPECT_EQ(Markers().sampling.size(), std::size_t(c.expect_channels));
  }
}

TEST_F(ConvFileTest, GreySourceGivesGreyJPEGWhateverTheSubsampling) {
  std::vector<Colour> ramp;
  for (int i = 0; i < 256; ++i)
    ramp.push_back(Colour{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  BmpLayout layout;
  layout.bits = 8;
  layout.palette = ramp;
  const Image truth = imagefiles::Pattern(40, 24, 1);
  // Palette entry i is grey level i, so a sample of the pattern can serve directly as its own
  // index.
  Bytes bmp = imagefiles::MakeBMP(40, 24, layout, [&](int x, int y) { return *truth.At(x, y); });
  for (int subsampling = 0; subsampling <= 3; ++subsampling) {
    ASSERT_EQ(Convert(bmp, 0, subsampling), RIDARIV_OK);
    // A single component with factors of 1 by 1: the colour subsampling asked for must not show
    // when there is no colour.
    EXPECT_EQ(Markers().sampling, (std::vector<std::uint8_t>{0x11}));
    EXPECT_GE(imagefiles::PSNR(Decoded(), truth), kMinPSNR);
  }
}

TEST_F(ConvFileTest, ChromaSubsampling) {
  const Image truth = imagefiles::Pattern(64, 48);
  const Bytes bmp = imagefiles::MakeBMP24(truth);
  // Indexed by the subsampling argument: 4:2:0, 4:2:2, 4:4:4 and grey. The high four bits are the
  // horizontal factor and the low four the vertical, so 0x21 means luma with two blocks across and
  // one down per MCU.
  const std::vector<std::uint8_t> expected[] = {
      {0x22, 0x11, 0x11}, {0x21, 0x11, 0x11}, {0x11, 0x11, 0x11}, {0x11}};
  for (int subsampling = 0; subsampling <= 3; ++subsampling) {
    SCOPED_TRACE(subsampling);
    ASSERT_EQ(Convert(bmp, 0, subsampling), RIDARIV_OK);
    auto markers = Markers();
    // 0xC0 is the frame marker of a baseline JPEG.
    EXPECT_EQ(markers.sof, 0xC0);
    EXPECT_EQ(markers.sampling, expected[subsampling]);
    // Argument 3 drops the colour, so the output is held against the luma of the pattern, which
    // also has the single channel that the decoded file has.
    EXPECT_GE(imagefiles::PSNR(Decoded(), subsampling == 3 ? Grey(truth) : truth), kMinPSNR);
  }
}

TEST_F(ConvFileTest, JfifDensity) {
  struct Case {
    int dpi;
    std::int32_t x_per_metre, y_per_metre;
    // Unit 1 means dots per inch. Unit 0 means no unit, and then 1 by 1 says only that the pixels
    // are square.
    int unit, x, y;
  };
  // A source's density becomes dpi by multiplying by 0.0254 and rounding to the nearest: 2834 per
  // metre is 71.98, which would be 71 if cut off. The two axes are converted separately, and 65535
  // is the most that the 16-bit JFIF fields can hold.
  const Case cases[] = {
      {300, 0, 0, 1, 300, 300},                                        // given
      {72, 11811, 11811, 1, 72, 72},                                   // given beats the source's
      {65535, 0, 0, 1, 65535, 65535}, {0, 11811, 11811, 1, 300, 300},  // 299.9994 dpi
      {0, 3780, 3780, 1, 96, 96},                                      // 96.012
      {0, 2834, 2834, 1, 72, 72},                                      // 71.98
      {0, 11811, 5906, 1, 300, 150},  {0, 0, 0, 0, 1, 1},              // the source has none
      {0, 11811, 0, 0, 1, 1},  // nor when one axis is missing
      {0, -5, -5, 0, 1, 1},
  };
  const Image image = imagefiles::Pattern(16, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.dpi << " dpi, " << c.x_per_metre << "x" << c.y_per_metre << " per metre");
    BmpLayout layout;
    layout.x_per_metre = c.x_per_metre;
    layout.y_per_metre = c.y_per_metre;
    // The density is read from the headers, so a flat grey picture is enough here.
    Bytes bmp = imagefiles::MakeBMP(16, 16, layout, [](int, int) { return 0x808080u; });
    ASSERT_EQ(Convert(bmp, c.dpi), RIDARIV_OK);
    auto m = Markers();
    EXPECT_TRUE(m.jfif);
    EXPECT_EQ(m.density_unit, c.unit);
    EXPECT_EQ(m.x_density, c.x);
    EXPECT_EQ(m.y_density, c.y);
  }
}

// The standard luminance DC table (counts of codes of length 1 to 16, then
// the values) that libjpeg writes unless it optimises.
const Bytes kStandardLumaDC = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,  0,
                               0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// In a table's id the high four bits are the class, 0 for DC, and the low four its number, so 0x00
// is DC table 0. An empty result means that the file has no such table.
Bytes LumaDCTable(const imagefiles::JpegMarkers& m) {
  for (const auto& [id, table] : m.huffman)
    if (id == 0x00) return table;
  return {};
}

// More pixels than a conversion may hold at once: read and written in
// strips all the same, but not kept whole for progressive or optimised
// output. The source is a sparse file, 275 M black pixels of a grey ramp.
TEST_F(ConvFileTest, ImagesBeyondTheWholeImageLimitStreamButAreNotHeldWhole) {
  constexpr int kWidth = RIDARIV_MAX_SIDE, kHeight = 4200;
  // Widened to 64 bits before multiplying, so the product can't overflow whatever the limits are
  // set to. If the limit were raised above this size, the refusals below would no longer be
  // tested, and this line says so.
  ASSERT_GT(std::uint64_t(kWidth) * kHeight, RIDARIV_MAX_WHOLE_PIXELS);
  BmpLayout grey;
  grey.bits = 8;
  for (int i = 0; i < 256; ++i)
    grey.palette.push_back(Colour{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  // Builds a valid 1 x 1 file for its headers and palette. Its only row is one byte padded to
  // four, which are the four bytes cut off next.
  const Bytes head = imagefiles::MakeBMP(1, 1, grey, [](int, int) { return 0u; });
  Bytes header(head.begin(), head.end() - 4);  // without the one row
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // BMP numbers are stored low byte first: 4200, or 0x1068, becomes 68 10 00 00 in hex.
    for (int i = 0; i < 4; ++i) header[at + i] = std::uint8_t(v >> (8 * i));
  };
  // Width and height lie at offsets 18 and 22, after the 14-byte file header and the info header's
  // own 4-byte size. A positive height means rows stored bottom-up.
  put32(18, kWidth);
  put32(22, kHeight);
  ASSERT_TRUE(testutil::WriteFile(source_, header));
  // Growing the file leaves a hole that reads as zeros, and index 0 is black. The length allows
  // kWidth bytes a row, so kWidth must be a multiple of four: otherwise the rows would need
  // padding and the file would be too short.
  ASSERT_EQ(truncate(source_.c_str(), off_t(header.size()) + off_t(kWidth) * kHeight), 0);

  CPictureLibrary library;
  for (int flags : {RIDARIV_FLAG_PROGRESSIVE, RIDARIV_FLAG_OPTIMIZE}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(library.ConvFile(source_.data(), dest_.data(), RIDARIV_CONVERT_JPEG, 0, 0, flags, 90),
              RIDARIV_E_TOO_LARGE);
    // A refusal must leave nothing behind. It also means that the file found after the last
    // conversion was written by that one.
    EXPECT_FALSE(testutil::Exists(dest_));
  }
  ASSERT_EQ(library.ConvFile(source_.data(), dest_.data(), RIDARIV_CONVERT_JPEG, 0, 0, 0, 90),
            RIDARIV_OK);
  const imagefiles::JpegMarkers markers = Markers();
  EXPECT_EQ(markers.width, kWidth);
  EXPECT_EQ(markers.height, kHeight);
  EXPECT_EQ(markers.sampling.size(), 1u);
  const Bytes jpeg = testutil::ReadFile(dest_);
  // The headers come first in the file and would look right even if the output stopped early. The
  // end-of-image marker as the last two bytes shows that the stream was finished.
  EXPECT_EQ(Bytes(jpeg.end() - 2, jpeg.end()), (Bytes{0xFF, 0xD9}));
}

TEST_F(ConvFileTest, ProgressiveAndOptimisedOutput) {
  const Image truth = imagefiles::Pattern(96, 80);
  const Bytes bmp = imagefiles::MakeBMP24(truth);

  ASSERT_EQ(Convert(bmp, 0, 0, 0), RIDARIV_OK);
  // The markers and size are taken now because the next conversion overwrites dest_.
  const auto plain = Markers();
  const auto plain_size = testutil::ReadFile(dest_).size();
  EXPECT_EQ(plain.sof, 0xC0);
  EXPECT_EQ(LumaDCTable(plain), kStandardLumaDC);

  ASSERT_EQ(Convert(bmp, 0, 0, RIDARIV_FLAG_OPTIMIZE), RIDARIV_OK);
  const auto optimised = Markers();
  EXPECT_EQ(optimised.sof, 0xC0);
  // Without this check a file with no DC table would pass the next one, as an empty table also
  // differs from the standard one.
  EXPECT_FALSE(LumaDCTable(optimised).empty());
  EXPECT_NE(LumaDCTable(optimised), kStandardLumaDC);
  EXPECT_LT(testutil::ReadFile(dest_).size(), plain_size);
  EXPECT_GE(imagefiles::PSNR(Decoded(), truth), kMinPSNR);

  // Both elements of the braced list must have the same type, hence the cast on the single flag.
  for (int flags :
       {int(RIDARIV_FLAG_PROGRESSIVE), RIDARIV_FLAG_PROGRESSIVE | RIDARIV_FLAG_OPTIMIZE}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(Convert(bmp, 0, 0, flags), RIDARIV_OK);
    // 0xC2 is the frame marker of a progressive JPEG, expected with and without optimisation.
    EXPECT_EQ(Markers().sof, 0xC2);
    EXPECT_GE(imagefiles::PSNR(Decoded(), truth), kMinPSNR);
  }
}

TEST_F(ConvFileTest, QualityZeroMeans75) {
  const Bytes bmp = imagefiles::MakeBMP24(imagefiles::Pattern(64, 64));
  ASSERT_EQ(Convert(bmp, 0, 0, 0, 75), RIDARIV_OK);
  const Bytes at75 = testutil::ReadFile(dest_);
  ASSERT_EQ(Convert(bmp, 0, 0, 0, 0), RIDARIV_OK);
  EXPECT_EQ(testutil::ReadFile(dest_), at75);
  ASSERT_EQ(Convert(bmp, 0, 0, 0, 1), RIDARIV_OK);
  // Qualities 1 and 100 must give a smaller and a larger file than 75 does. Otherwise the equality
  // above could also come from a quality that is ignored.
  const auto at1 = testutil::ReadFile(dest_).size();
  ASSERT_EQ(Convert(bmp, 0, 0, 0, 100), RIDARIV_OK);
  EXPECT_LT(at1, at75.size());
  EXPECT_LT(at75.size(), testutil::ReadFile(dest_).size());
}

// PNG rows from an image: `channels` samples per pixel of `bit_depth` bits,
// alpha (when there is one) from alpha(x, y).
Bytes PngRows(const Image& image, int bit_depth, bool with_alpha,
              const std::function<std::uint8_t(int, int)>& alpha = {}) {
  Bytes rows;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // The colour samples are copied first because PNG stores alpha last in each pixel.
      std::vector<std::uint8_t> samples(image.At(x, y), image.At(x, y) + image.channels);
      // `alpha` is called only here, so it may be left empty when with_alpha is false; calling an
      // empty std::function throws.
      if (with_alpha) samples.push_back(alpha(x, y));
      for (std::uint8_t s : samples) {
        // A 16-bit sample is the same byte twice, so 0x80 becomes 0x8080, and the order of the
        // bytes doesn't matter. Any depth other than 16 gets one byte a sample, so depths below 8
        // must be packed by the caller.
        rows.push_back(s);
        if (bit_depth == 16) rows.push_back(s);  // s * 257
      }
    }
  return rows;
}

// What a pixel becomes over white.
Image OverWhite(const Image& image, const std::function<std::uint8_t(int, int)>& alpha) {
  return imagefiles::MakeImage(image.width, image.height, image.channels, [&](int x, int y) {
    // Starts at zero because a grey image sets just the first of the three values.
    Colour c{};
    for (int i = 0; i < image.channels; ++i) {
      double a = alpha(x, y) / 255.0;
      // Opaque pixels keep their value and clear ones become 255. A sample of 50 at alpha 128
      // gives 25.1 + 127 = 152.1, rounded to 152.
      c[i] = static_cast<std::uint8_t>(std::lround(image.At(x, y)[i] * a + 255 * (1 - a)));
    }
    return c;
  });
}

TEST_F(ConvFileTest, PNGs) {
  const Image rgb = imagefiles::Pattern(45, 37);
  const Image grey = imagefiles::Pattern(45, 37, 1);
  // Opaque on the left, clear in the middle, half on the right.
  auto alpha = [](int x, int) -> std::uint8_t { return x < 15 ? 255 : x < 30 ? 0 : 128; };
  auto with = [](int colour_type, int bit_depth, bool interlaced = false) {
    PngLayout l;
    l.colour_type = colour_type;
    l.bit_depth = bit_depth;
    l.interlaced = interlaced;
    return l;
  };
  struct Case {
    const char* name;
    PngLayout layout;
    Bytes rows;
    Image truth;
  };
  std::vector<Case> cases = {
      {"RGB 8", with(PNG_COLOR_TYPE_RGB, 8), PngRows(rgb, 8, false), rgb},
      {"RGB 16", with(PNG_COLOR_TYPE_RGB, 16), PngRows(rgb, 16, false), rgb},
      {"RGB 8 interlaced", with(PNG_COLOR_TYPE_RGB, 8, true), PngRows(rgb, 8, false), rgb},
      {"RGBA 8", with(PNG_COLOR_TYPE_RGBA, 8), PngRows(rgb, 8, true, alpha), OverWhite(rgb, alpha)},
      {"RGBA 16 interlaced", with(PNG_COLOR_TYPE_RGBA, 16, true), PngRows(rgb, 16, true, alpha),
       OverWhite(rgb, alpha)},
      {"grey 8", with(PNG_COLOR_TYPE_GRAY, 8), PngRows(grey, 8, false), grey},
      {"grey 16", with(PNG_COLOR_TYPE_GRAY, 16), PngRows(grey, 16, false), grey},
      {"grey+alpha 8", with(PNG_COLOR_TYPE_GRAY_ALPHA, 8), PngRows(grey, 8, true, alpha),
       OverWhite(grey, alpha)},
  };

  // 2-bit grey: four levels in blocks.
  Image grey4 = imagefiles::MakeImage(45, 37, 1, [](int x, int y) {
    // Multiplying by 85 turns the levels 0 to 3 into 0, 85, 170 and 255, the 8-bit values that
    // 2-bit grey stands for.
    auto v = std::uint8_t(BlockIndex(x, y, 4) * 85);
    return Colour{v, v, v};
  });
  Bytes packed;
  for (int y = 0; y < 37; ++y) {
    // 45 pixels of 2 bits are 90 bits, rounded up to 12 bytes; the last byte holds a single pixel.
    // PNG rows start on a byte boundary, so each is packed on its own.
    Bytes row((45 * 2 + 7) / 8, 0);
    // The leftmost pixel takes the highest bits: pixel 5 goes into byte 1, shifted left by 6 - 2 *
    // 1 = 4.
    for (int x = 0; x < 45; ++x)
      row[x / 4] |= std::uint8_t(BlockIndex(x, y, 4) << (6 - 2 * (x % 4)));
    packed.insert(packed.end(), row.begin(), row.end());
  }
  cases.push_back({"grey 2", with(PNG_COLOR_TYPE_GRAY, 2), packed, grey4});

  // A palette with one clear entry and one half-clear.
  PngLayout palette = with(PNG_COLOR_TYPE_PALETTE, 8);
  palette.palette = {Colour{200, 30, 30}, Colour{20, 180, 40}, Colour{10, 10, 220},
                     Colour{250, 250, 0}};
  palette.palette_alpha = {255, 0, 128, 255};
  Bytes indices;
  for (int y = 0; y < 37; ++y)
    for (int x = 0; x < 45; ++x) indices.push_back(std::uint8_t(BlockIndex(x, y, 4)));
  // Blends each palette entry over white with its own alpha. Entry 1 is clear and becomes pure
  // white; entry 2, (10, 10, 220) at 128, becomes (132, 132, 237).
  Image palette_truth = imagefiles::MakeImage(45, 37, 3, [&](int x, int y) {
    unsigned i = BlockIndex(x, y, 4);
    double a = palette.palette_alpha[i] / 255.0;
    Colour c{};
    for (int k = 0; k < 3; ++k)
      c[k] = std::uint8_t(std::lround(palette.palette[i][k] * a + 255 * (1 - a)));
    return c;
  });
  cases.push_back({"palette with tRNS", palette, indices, palette_truth});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectConvertsTo(imagefiles::MakePNG(c.truth.width, c.truth.height, c.layout, c.rows), c.truth);
  }
}

// A BMP whose masks give it an alpha channel is composited over white, as a
// PNG with the same pixels is: the two JPEGs decode to the same samples.
TEST_F(ConvFileTest, BMPAlphaIsCompositedOverWhiteAsAPNGsIs) {
  const Image rgb = imagefiles::Pattern(45, 37);
  // The right-hand part varies by row, from 64 at the top to 64 + 4 * 36 = 208 at the bottom, so
  // alpha taken from the wrong row changes the result.
  auto alpha = [](int x, int y) -> std::uint8_t {
    return x < 15 ? 255 : x < 30 ? 0 : std::uint8_t(64 + 4 * y);
  };
  auto argb = [&](int x, int y) {
    const std::uint8_t* p = rgb.At(x, y);
    return std::uint32_t(alpha(x, y)) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 |
           p[2];
  };
  // 4-4-4-4: each channel's top four bits, as the file stores them.
  auto argb4444 = [&](int x, int y) {
    const std::uint32_t v = argb(x, y);
    // Each shift brings a channel's top four bits to their place under the mask: 0x80C0FF10
    // becomes 0x8CF1.
    return (v >> 16 & 0xF000) | (v >> 12 & 0x0F00) | (v >> 8 & 0x00F0) | (v >> 4 & 0x000F);
  };
  // Widens the four stored bits back to eight: 0xC8 keeps 0xC, and 12 * 17 = 204. The truth must
  // be built from these values, since the file no longer holds the lower bits.
  auto four_bits = [](std::uint8_t v) { return std::uint8_t((v >> 4) * 17); };
  const Image rgb4 = imagefiles::MakeImage(45, 37, 3, [&](int x, int y) {
    const std::uint8_t* p = rgb.At(x, y);
    return Colour{four_bits(p[0]), four_bits(p[1]), four_bits(p[2])};
  });
  auto alpha4 = [&](int x, int y) { return four_bits(alpha(x, y)); };
  auto with = [](int bits, std::uint32_t compression, std::uint32_t info_size,
                 std::array<std::uint32_t, 3> masks, std::uint32_t alpha_mask,
                 bool top_down = false) {
    BmpLayout l;
    l.bits = bits;
    l.compression = compression;
    l.info_size = info_size;
    l.masks = masks;
    l.alpha_mask = alpha_mask;
    l.top_down = top_down;
    return l;
  };
  constexpr std::array<std::uint32_t, 3> k888 = {0xFF0000, 0xFF00, 0xFF};
  constexpr std::array<std::uint32_t, 3> k444 = {0x0F00, 0x00F0, 0x000F};
  struct Case {
    const char* name;
    BmpLayout layout;
    std::function<std::uint32_t(int, int)> raw;
    // Points at rgb or rgb4 above, which outlive the table.
    const Image* colours;
    std::function<std::uint8_t(int, int)> alpha;  // null: opaque
  };
  const Case cases[] = {
      {"32-bit bitfields, V5", with(32, 3, 124, k888, 0xFF000000), argb, &rgb, alpha},
      {"32-bit bitfields, V4, top-down", with(32, 3, 108, k888, 0xFF000000, true), argb, &rgb,
       alpha},
      {"32-bit bitfields, V3", with(32, 3, 56, k888, 0xFF000000), argb, &rgb, alpha},
      {"32-bit alpha bitfields", with(32, 6, 40, k888, 0xFF000000), argb, &rgb, alpha},
      {"16-bit 4-4-4-4, V5", with(16, 3, 124, k444, 0xF000), argb4444, &rgb4, alpha4},
      // Writers that fill the fourth byte with zeros mean no transparency.
      {"alpha zero throughout: opaque", with(32, 3, 124, k888, 0xFF000000),
       [&](int x, int y) { return argb(x, y) & 0xFFFFFF; }, &rgb, nullptr},
      {"BI_RGB ignores the V5 alpha mask", with(32, 0, 124, {}, 0xFF000000), argb, &rgb, nullptr},
      {"an alpha mask over a colour's: ignored", with(32, 3, 124, k888, 0xFF0000FF), argb, &rgb,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null alpha stands for a picture whose fourth channel must have no effect, so the plain
    // colours are the truth.
    const Image truth = c.alpha ? OverWhite(*c.colours, c.alpha) : *c.colours;
    ExpectConvertsTo(imagefiles::MakeBMP(rgb.width, rgb.height, c.layout, c.raw), truth);
    // Decoded before the PNG is converted, because that conversion writes to the same dest_.
    const Image from_bmp = Decoded();
    PngLayout png;
    png.colour_type = c.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    ASSERT_EQ(Convert(imagefiles::MakePNG(rgb.width, rgb.height, png,
                                          PngRows(*c.colours, 8, bool(c.alpha), c.alpha))),
              RIDARIV_OK);
    // Both sources hold the same pixels and are encoded with the same settings, so no difference
    // is allowed. The PSNR limit alone would let a blend that rounds differently by one level
    // pass.
    EXPECT_EQ(imagefiles::MaxDifference(Decoded(), from_bmp), 0);
  }
}

TEST_F(ConvFileTest, PNGDensityFromPHYs) {
  PngLayout layout;
  layout.per_metre = 2835;  // 72.009 dpi
  const Image rgb = imagefiles::Pattern(8, 8);
  ASSERT_EQ(Convert(imagefiles::MakePNG(8, 8, layout, PngRows(rgb, 8, false))), RIDARIV_OK);
  auto m = Markers();
  EXPECT_EQ(m.density_unit, 1);
  EXPECT_EQ(m.x_density, 72);
  EXPECT_EQ(m.y_density, 72);
}

TEST_F(ConvFileTest, JPEGSources) {
  const Image rgb = imagefiles::Pattern(50, 34);
  const Image grey = imagefiles::Pattern(50, 34, 1);
  // Inks that make the pattern: no black, each ink the complement.
  Bytes cmyk = imagefiles::MakeCmykJPEG(50, 34, [&](int x, int y) {
    // With no black ink, a red sample of 220 needs 255 - 220 = 35 of cyan, and turning the inks
    // back gives 220 again.
    const std::uint8_t* p = rgb.At(x, y);
    return std::array<std::uint8_t, 4>{std::uint8_t(255 - p[0]), std::uint8_t(255 - p[1]),
                                       std::uint8_t(255 - p[2]), 0};
  });
  {
    SCOPED_TRACE("RGB");
    ExpectConvertsTo(imagefiles::MakeJPEG(rgb), rgb);
  }
  {
    SCOPED_TRACE("grey");
    ExpectConvertsTo(imagefiles::MakeJPEG(grey), grey);
  }
  {
    SCOPED_TRACE("CMYK");
    // Checked against the RGB picture, so the output must have three components, not the source's
    // four.
    ExpectConvertsTo(cmyk, rgb);
  }
  // The density is kept as it stands, in either unit.
  for (auto [unit, x, y] : {std::array<int, 3>{1, 72, 144}, std::array<int, 3>{2, 118, 118}}) {
    ASSERT_EQ(Convert(imagefiles::MakeJPEG(rgb, unit, x, y)), RIDARIV_OK);
    auto m = Markers();
    // Unit 2 is dots per centimetre. It must come through as 2 with 118, not be turned into about
    // 300 dots per inch.
    EXPECT_EQ(m.density_unit, unit);
    EXPECT_EQ(m.x_density, x);
    EXPECT_EQ(m.y_density, y);
  }
}

TEST_F(ConvFileTest, ReplacesAnExistingDestination) {
  // The older content is no JPEG, so the decoding in the check below fails if any of it is left in
  // place.
  testutil::WriteFile(dest_, std::string("an older file"));
  const Image truth = imagefiles::Pattern(20, 20);
  ExpectConvertsTo(imagefiles::MakeBMP24(truth), truth);
}

TEST_F(ConvFileTest, SourceAndDestinationMayBeOneFile) {
  const Image truth = imagefiles::Pattern(33, 21);
  const Bytes bmp = imagefiles::MakeBMP24(truth);
  testutil::WriteFile(source_, bmp);
  // A second name for the source's bytes shows that they are not touched.
  const std::string other_name = dir_.File("link");
  // A hard link names the same file, not a copy. Writing the JPEG into the source in place would
  // change what this name reads, while putting a new file under the old name does not.
  ASSERT_EQ(link(source_.c_str(), other_name.c_str()), 0);

  CPictureLibrary library;
  ASSERT_EQ(library.ConvFile(source_.data(), source_.data(), RIDARIV_CONVERT_JPEG, 0, 2, 0, 95),
            RIDARIV_OK);
  EXPECT_EQ(testutil::ReadFile(other_name), bmp);
  EXPECT_GE(imagefiles::PSNR(imagefiles::DecodeWithDjpeg(source_), truth), kMinPSNR);
  // The JPEG now stands under the source's name, and no temporary file remains beside it.
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source", "link"}));
}

TEST_F(ConvFileTest, RelativeDestinationInTheCurrentDirectory) {
  const Image truth = imagefiles::Pattern(20, 12);
  testutil::WriteFile(source_, imagefiles::MakeBMP24(truth));
  // With a null buffer getcwd allocates the string itself, so it is freed below.
  char* old = getcwd(nullptr, 0);
  // The current directory belongs to the whole process, so it has to be set back before the test
  // ends.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  char name[] = "here.jpg";
  CPictureLibrary library;
  int rc = library.ConvFile(source_.data(), name, RIDARIV_CONVERT_JPEG, 0, 2, 0, 95);
  // Comes before the ASSERT on rc, which would leave the test at once on failure and strand later
  // tests in this directory.
  EXPECT_EQ(chdir(old), 0);
  std::free(old);
  ASSERT_EQ(rc, RIDARIV_OK);
  EXPECT_GE(imagefiles::PSNR(imagefiles::DecodeWithDjpeg(dir_.File("here.jpg")), truth), kMinPSNR);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source", "here.jpg"}));
}

TEST_F(ConvFileTest, ConcurrentConversionsMatchSerialOnes) {
  constexpr int kThreads = 6;
  std::vector<std::string> sources, serial, parallel;
  for (int i = 0; i < kThreads; ++i) {
    sources.push_back(dir_.File("s" + std::to_string(i)));
    serial.push_back(dir_.File("a" + std::to_string(i) + ".jpg"));
    parallel.push_back(dir_.File("b" + std::to_string(i) + ".jpg"));
    // The widths run from 100 to 135, so no two pictures are alike and outputs mixed up between
    // threads would show.
    testutil::WriteFile(sources[i], imagefiles::MakeBMP24(imagefiles::Pattern(100 + 7 * i, 90)));
  }
  // Each call has its own library object and its own files. i % 4 serves as both subsampling and
  // flags, so threads with different settings run side by side.
  auto convert = [&](int i, std::string& dest) {
    CPictureLibrary library;
    return library.ConvFile(sources[i].data(), dest.data(), RIDARIV_CONVERT_JPEG, 0, i % 4, i % 4,
                            80);
  };
  // The serial files are finished before any thread starts and serve as the reference.
  for (int i = 0; i < kThreads; ++i) ASSERT_EQ(convert(i, serial[i]), RIDARIV_OK);
  std::vector<int> results(kThreads, 1);
  std::vector<std::thread> threads;
  // `i` is captured by value because the loop changes it while the threads run. Each thread writes
  // just its own element of `results`, which is not resized meanwhile, so no lock is needed.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { results[i] = convert(i, parallel[i]); });
  // The results and files may be read only once all the threads have ended.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], RIDARIV_OK);
    EXPECT_EQ(testutil::ReadFile(parallel[i]), testutil::ReadFile(serial[i]));
  }
}

}  // namespace
