// Every kind of source that the library has always converted comes out with
// the same pixels as it did before the readers learned to read in strips and
// to carry profiles and EXIF: the djpeg-decoded output of each case below is
// compared with a digest of the output the earlier library gave for it.
//
// The images are taller than one strip of rows, and their sizes are no
// multiple of a JPEG block, so that strip and block edges fall inside them.
// The digests hold for Debian 12's libjpeg-turbo (2.1), whose encoder and
// djpeg made them; another libjpeg may round differently.
#include <gtest/gtest.h>
#include <png.h>

#include <cinttypes>
#include <cstdio>

#include "ridariv/ridariv.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"

namespace {

using imagefiles::BmpLayout;
using imagefiles::Image;
using imagefiles::JpegOptions;
using imagefiles::PngLayout;
using testutil::Bytes;
using Colour = std::array<std::uint8_t, 3>;

// A 24-bit BMP row is 83 * 3 = 249 bytes, padded to 252, so it ends in 3 bytes of padding. The
// "last row unpadded" case below cuts off exactly that many, and a new width would need a new
// count there as well as new digests.
constexpr int kWidth = 83;
constexpr int kHeight = 150;

// FNV-1a over the size and the samples.
std::uint64_t Digest(const Image &image) {
  // The width, height and channel count go in first, four bytes each with the lowest first, so
  // that the same samples in another shape, or grey in place of RGB, give another digest. Taking
  // the bytes by shifts keeps the digest free of the machine's byte order.
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  for (int v : {image.width, image.height, image.channels})
    for (int i = 0; i < 4; ++i) add(std::uint8_t(v >> (8 * i)));
  for (std::uint8_t s : image.pixels) add(s);
  return h;
}

// A fixed scramble of the coordinates, used as repeatable noise. The unsigned products wrap by
// design, and the last shift applies to the product, leaving at most 25 bits. Any change here
// alters the sources made with it, and so their digests.
unsigned Hash(int x, int y) {
  unsigned h = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
  h ^= h >> 13;
  return h * 2246822519u >> 7;
}

// Red in bits 16 to 23, green in 8 to 15, blue in 0 to 7. Three samples are read, so the image
// must not be a grey one.
std::uint32_t Packed24(const Image &image, int x, int y) {
  const std::uint8_t *p = image.At(x, y);
  return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// Scales an 8-bit sample to the given number of bits, to the nearest step, and moves it to its
// place in the pixel. With 5 bits, 128 gives (128 * 31 + 127) / 255 = 16, and 255 gives 31, the
// largest value, so the result never spills into the next field.
std::uint32_t Field(std::uint8_t v, int bits, int shift) {
  return std::uint32_t((v * ((1u << bits) - 1) + 127) / 255) << shift;
}

// Compression 0 is plain BI_RGB, where the masks stay zero; 3 is BI_BITFIELDS, where the masks are
// given as red, green, blue. An info_size of 40 is the basic header, 108 the V4 and 124 the V5
// one.
BmpLayout Bmp(int bits, std::uint32_t compression = 0, std::uint32_t info_size = 40,
              bool top_down = false, std::array<std::uint32_t, 3> masks = {}) {
  BmpLayout l;
  l.bits = bits;
  l.compression = compression;
  l.info_size = info_size;
  l.top_down = top_down;
  l.masks = masks;
  l.x_per_metre = l.y_per_metre = 3780;
  return l;
}

// The first entry has g = 0 and the last g = 255, with even steps between: four entries give 0,
// 85, 170, 255. At least two entries are needed, as the step divides by entries - 1. In colour the
// three samples run differently, so that swapped channels would show: entry 1 of 16 is {17, 238,
// 97}.
std::vector<Colour> Palette(int entries, bool grey) {
  std::vector<Colour> p;
  for (int i = 0; i < entries; ++i) {
    auto g = std::uint8_t(i * 255 / (entries - 1));
    p.push_back(grey ? Colour{g, g, g}
                     : Colour{g, std::uint8_t(255 - g), std::uint8_t((i * 97) & 255)});
  }
  return p;
}

// Diagonal bands of indices, with noise of 0 to 2 added per 9 by 9 tile. The remainder keeps each
// index inside the palette; at 8 bits it has no effect, as the sum never passes 16 + 21 + 2 = 39.
Bytes PaletteBMP(int bits, bool grey, bool top_down = false) {
  BmpLayout l = Bmp(bits, 0, 40, top_down);
  l.palette = Palette(1 << bits, grey);
  const unsigned entries = 1u << bits;
  return imagefiles::MakeBMP(kWidth, kHeight, l, [&](int x, int y) {
    return (x / 5 + y / 7 + Hash(x / 9, y / 9) % 3) % entries;
  });
}

// Samples of `channels` (plus alpha) at `depth` bits, as PNG rows.
Bytes PngSamples(int channels, bool alpha, int depth) {
  // Anything but one channel is taken as RGB; alpha is not counted in `channels` but added to each
  // pixel below.
  const Image image = imagefiles::Pattern(kWidth, kHeight, channels == 1 ? 1 : 3);
  Bytes rows;
  for (int y = 0; y < kHeight; ++y) {
    // Packing starts afresh for each row, because a PNG row begins on a byte boundary. At 1 bit,
    // 83 pixels take 11 bytes, and the last 5 bits stay zero.
    Bytes packed;
    int bits_used = 0;
    for (int x = 0; x < kWidth; ++x) {
      std::vector<unsigned> samples(image.At(x, y), image.At(x, y) + image.channels);
      // Alpha comes after the colour samples, as PNG orders them, and is an 8-bit value here like
      // the others, so that the depth code below treats it the same way.
      if (alpha) samples.push_back((x * 7 + y * 3) & 255);
      for (unsigned s : samples) {
        if (depth == 16) {
          // Multiplying by 257 repeats the 8-bit sample in both bytes; the noise then makes the
          // low byte differ from the high one, so that the source has real 16-bit detail. The high
          // byte is stored first, as PNG wants.
          unsigned wide = s * 257 + Hash(x, y) % 200;
          packed.push_back(std::uint8_t(wide >> 8));
          packed.push_back(std::uint8_t(wide));
        } else if (depth == 8) {
          packed.push_back(std::uint8_t(s));
        } else {
          // Depths 1, 2 and 4 divide 8, so a sample never straddles two bytes and a new byte is
          // due only when the last is full.
          if (bits_used % 8 == 0) packed.push_back(0);
          // Keeps the sample's top bits and fills the byte from its high end. At depth 2, a sample
          // of 200 becomes 3; as the third in its byte, with 4 bits used, it is shifted left by 2
          // and adds 0x0C.
          packed.back() |= std::uint8_t((s >> (8 - depth)) << (8 - depth - bits_used % 8));
          bits_used += depth;
        }
      }
    }
    rows.insert(rows.end(), packed.begin(), packed.end());
  }
  return rows;
}

Bytes Png(int colour_type, int depth, bool interlaced = false) {
  PngLayout l;
  l.colour_type = colour_type;
  l.bit_depth = depth;
  l.interlaced = interlaced;
  // Channels and alpha follow from the colour type, so that the rows from PngSamples have the
  // layout the header announces. Palette images have indices for samples and are made by
  // PalettePng instead.
  const int channels =
      colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 1 : 3;
  const bool alpha = colour_type == PNG_COLOR_TYPE_RGBA || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA;
  return imagefiles::MakePNG(kWidth, kHeight, l, PngSamples(channels, alpha, depth));
}

Bytes PalettePng(int depth, bool grey, bool transparency) {
  PngLayout l;
  l.colour_type = PNG_COLOR_TYPE_PALETTE;
  l.bit_depth = depth;
  l.palette = Palette(1 << depth, grey);
  // Only the first four entries get an alpha: clear, half, opaque and 200. PNG treats palette
  // entries past the end of tRNS as opaque.
  if (transparency) l.palette_alpha = {0, 128, 255, 200};
  const unsigned entries = 1u << depth;
  Bytes rows;
  for (int y = 0; y < kHeight; ++y) {
    // The row's length is rounded up to whole bytes: at depth 4, 83 pixels take (332 + 7) / 8 =
    // 42. It starts as zeros because the indices below 8 bits are put in with an OR, the leftmost
    // pixel in the highest bits.
    Bytes row((kWidth * depth + 7) / 8, 0);
    for (int x = 0; x < kWidth; ++x) {
      unsigned index = (x / 4 + y / 6 + Hash(x / 8, y / 8) % 5) % entries;
      if (depth == 8)
        row[x] = std::uint8_t(index);
      else
        row[x * depth / 8] |= std::uint8_t(index << (8 - depth - x * depth % 8));
    }
    rows.insert(rows.end(), row.begin(), row.end());
  }
  return imagefiles::MakePNG(kWidth, kHeight, l, rows);
}

Bytes Jpeg(const JpegOptions &options, int channels = 3) {
  return imagefiles::MakeJPEGWith(imagefiles::Pattern(kWidth, kHeight, channels), options);
}

// The luma factors relative to chroma: 2, 2 gives 4:2:0 and 2, 1 gives 4:2:2.
JpegOptions Sampled(int h, int v) {
  JpegOptions o;
  o.luma_h = h;
  o.luma_v = v;
  o.quality = 88;
  return o;
}

Bytes Cmyk(bool ycck) {
  const Image rgb = imagefiles::Pattern(kWidth, kHeight);
  JpegOptions o;
  o.ycck = ycck;
  return imagefiles::MakeCmykJPEGWith(
      kWidth, kHeight,
      [&](int x, int y) {
        const std::uint8_t *p = rgb.At(x, y);
        // Black is constant over each 16 by 16 tile and stays within 0 to 89, so that it varies
        // over the picture without drowning the other three inks.
        auto k = std::uint8_t(Hash(x / 16, y / 16) % 90);
        return std::array<std::uint8_t, 4>{std::uint8_t(255 - p[0]), std::uint8_t(255 - p[1]),
                                           std::uint8_t(255 - p[2]), k};
      },
      o);
}

struct Case {
  const char *name;
  // A function rather than the bytes, so that each source is built only when its case runs.
  std::function<Bytes()> source;
  // Handed to ConvFile unchanged, in this order; the digest holds only for these settings.
  int subsampling, flags, quality;
  std::uint64_t digest;
};

// Several cases describe the same picture in different containers and so share a digest, such as
// 24-bit BMP and 8-bit RGB PNG, or baseline, progressive and arithmetic JPEG. A change in only one
// of such a group points to the reading of that kind, a change in all of them to what they have in
// common.
TEST(ConvFileSamePixelsTest, EverySourceKindGivesTheEarlierPixels) {
  const Image rgb = imagefiles::Pattern(kWidth, kHeight);
  auto packed24 = [&](int x, int y) { return Packed24(rgb, x, y); };
  auto rgb555 = [&](int x, int y) {
    const std::uint8_t *p = rgb.At(x, y);
    return Field(p[0], 5, 10) | Field(p[1], 5, 5) | Field(p[2], 5, 0);
  };
  auto rgb565 = [&](int x, int y) {
    const std::uint8_t *p = rgb.At(x, y);
    return Field(p[0], 5, 11) | Field(p[1], 6, 5) | Field(p[2], 5, 0);
  };
  auto rgb101010 = [&](int x, int y) {
    const std::uint8_t *p = rgb.At(x, y);
    return Field(p[0], 10, 20) | Field(p[1], 10, 10) | Field(p[2], 10, 0);
  };
  auto bmp = [&](const BmpLayout &l, const std::function<std::uint32_t(int, int)> &raw) {
    // Captures by value, since the layout and often the pixel function are temporaries that are
    // gone when the case runs. The copied pixel functions still refer to `rgb`, which lives until
    // the test ends.
    return [=] { return imagefiles::MakeBMP(kWidth, kHeight, l, raw); };
  };
  JpegOptions progressive, rgb_components, arithmetic, restarts;
  progressive.progressive = true;
  rgb_components.rgb = true;
  arithmetic.arithmetic = true;
  // The assignment replaces the whole struct, so restart_rows has to be set after it.
  restarts = Sampled(2, 1);
  restarts.restart_rows = 3;

  const Case cases[] = {
      {"BMP 24 bottom-up", bmp(Bmp(24), packed24), 0, 0, 90, 0xc2785147c84a7611},
      {"BMP 24 top-down", bmp(Bmp(24, 0, 40, true), packed24), 1, 2, 75, 0x17e34a204ef8a48c},
      {"BMP 24 V5", bmp(Bmp(24, 0, 124), packed24), 2, 1, 60, 0x352657dcbf130d70},
      {"BMP 24 grey output", bmp(Bmp(24), packed24), 3, 0, 90, 0xe659915e18b21fe6},
      {"BMP 24 last row unpadded",
       [&] {
         Bytes b = imagefiles::MakeBMP(kWidth, kHeight, Bmp(24, 0, 40, true), packed24);
         // Removes the 3 padding bytes of the last stored row and no pixel: the file is shorter
         // than its header implies, but the picture is complete.
         b.resize(b.size() - 3);
         return b;
       },
       0, 3, 85, 0xb0f9cdedbc01ce9c},
      {"BMP 32 BI_RGB", bmp(Bmp(32), packed24), 0, 0, 95, 0x3ff1cbf6124f0a6c},
      {"BMP 32 10-10-10", bmp(Bmp(32, 3, 40, false, {0x3FF00000, 0xFFC00, 0x3FF}), rgb101010), 2, 0,
       80, 0xbfc3df8639d58d7b},
      {"BMP 32 B-G-R V5 top-down",
       bmp(Bmp(32, 3, 124, true, {0xFF, 0xFF00, 0xFF0000}),
           [&](int x, int y) {
             // Red sits in the low byte here, matching the masks above, so the picture is the same
             // as in the other 24-bit cases.
             const std::uint8_t *p = rgb.At(x, y);
             return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
           }),
       1, 0, 90, 0xf7d7635bb02b05de},
      {"BMP 16 5-5-5", bmp(Bmp(16), rgb555), 0, 1, 90, 0x60cb8a42835f1298},
      {"BMP 16 5-6-5 V4", bmp(Bmp(16, 3, 108, false, {0xF800, 0x07E0, 0x001F}), rgb565), 2, 2, 90,
       0xaf440d4b652b04c0},
      {"BMP 8 colour", [] { return PaletteBMP(8, false); }, 0, 0, 90, 0x21b3e4949b0807e4},
      {"BMP 8 grey ramp",
       [&] {
         // Entry i of this palette is the grey i, so the indices are the samples themselves, and
         // the result has the digest of "PNG grey 8".
         BmpLayout l = Bmp(8);
         l.palette = Palette(256, true);
         const Image grey = imagefiles::Pattern(kWidth, kHeight, 1);
         return imagefiles::MakeBMP(kWidth, kHeight, l,
                                    [&](int x, int y) { return *grey.At(x, y); });
       },
       0, 0, 90, 0x89c0d33c2256f71b},
      {"BMP 8 grey ramp top-down",
       [&] {
         BmpLayout l = Bmp(8, 0, 40, true);
         l.palette = Palette(256, true);
         return imagefiles::MakeBMP(kWidth, kHeight, l,
                                    [&](int x, int y) { return Hash(x / 3, y / 3) & 255; });
       },
       2, 0, 70, 0x8e903625afe0263b},
      {"BMP 8 sixteen greys", [] { return PaletteBMP(4, true); }, 2, 0, 90, 0x1c3d73c6a9fb0cbd},
      {"BMP 8 few entries, indices past them",
       [&] {
         // The palette has 5 entries but the indices run to 7, so 5, 6 and 7 name no entry; the
         // digest pins what such pixels become.
         BmpLayout l = Bmp(8);
         l.palette = Palette(5, false);
         return imagefiles::MakeBMP(kWidth, kHeight, l,
                                    [&](int x, int y) { return (x / 6 + y / 10) % 8; });
       },
       0, 0, 90, 0x756b0b23687f1fd5},
      {"BMP 4 colour", [] { return PaletteBMP(4, false); }, 1, 0, 90, 0x2dd726d68f273b5b},
      {"BMP 4 colour top-down", [] { return PaletteBMP(4, false, true); }, 0, 0, 90,
       0x54c889346de40611},
      {"BMP 1 colour", [] { return PaletteBMP(1, false); }, 2, 0, 90, 0x643168925f7b4a38},
      {"BMP 1 black and white", [] { return PaletteBMP(1, true, true); }, 0, 0, 90,
       0x2f63efc059ca0781},

      {"PNG RGB 8", [] { return Png(PNG_COLOR_TYPE_RGB, 8); }, 0, 0, 90, 0xc2785147c84a7611},
      {"PNG RGB 8 interlaced", [] { return Png(PNG_COLOR_TYPE_RGB, 8, true); }, 1, 1, 90,
       0xf7d7635bb02b05de},
      {"PNG RGB 16", [] { return Png(PNG_COLOR_TYPE_RGB, 16); }, 2, 0, 90, 0x4fc34e481baae92d},
      {"PNG RGBA 8", [] { return Png(PNG_COLOR_TYPE_RGBA, 8); }, 0, 2, 90, 0x6b3f432b4bced08e},
      {"PNG RGBA 16 interlaced", [] { return Png(PNG_COLOR_TYPE_RGBA, 16, true); }, 0, 0, 90,
       0xa7d38b3d6216a73d},
      {"PNG grey 1", [] { return Png(PNG_COLOR_TYPE_GRAY, 1); }, 0, 0, 90, 0xd1419d8cf9985abd},
      {"PNG grey 2", [] { return Png(PNG_COLOR_TYPE_GRAY, 2); }, 0, 0, 90, 0x82454e5528884e5c},
      {"PNG grey 4 interlaced", [] { return Png(PNG_COLOR_TYPE_GRAY, 4, true); }, 0, 0, 90,
       0xb9f9f9b57e3e3778},
      {"PNG grey 8", [] { return Png(PNG_COLOR_TYPE_GRAY, 8); }, 0, 3, 90, 0x89c0d33c2256f71b},
      {"PNG grey 16", [] { return Png(PNG_COLOR_TYPE_GRAY, 16); }, 0, 0, 90, 0x850e82318eaf86a3},
      {"PNG grey+alpha 8", [] { return Png(PNG_COLOR_TYPE_GRAY_ALPHA, 8); }, 0, 0, 90,
       0xbfb0252afaf4cc97},
      {"PNG grey+alpha 16", [] { return Png(PNG_COLOR_TYPE_GRAY_ALPHA, 16); }, 0, 0, 90,
       0x46479e46598245d6},
      {"PNG palette 8 with tRNS", [] { return PalettePng(8, false, true); }, 0, 0, 90,
       0x9c1cd23f5cf59b4e},
      {"PNG palette 4", [] { return PalettePng(4, false, false); }, 2, 0, 90, 0x94996f425d98c6e7},
      {"PNG palette 2 greys", [] { return PalettePng(2, true, false); }, 0, 0, 90,
       0x57613bf323caea15},
      {"PNG RGB 8 grey output", [] { return Png(PNG_COLOR_TYPE_RGB, 8); }, 3, 0, 90,
       0xe659915e18b21fe6},

      {"JPEG YCbCr 4:4:4", [] { return Jpeg(JpegOptions{}); }, 0, 0, 90, 0x79eb81c9fdae542d},
      {"JPEG YCbCr 4:2:0", [] { return Jpeg(Sampled(2, 2)); }, 2, 0, 90, 0xf53b9be9dc5a3367},
      {"JPEG YCbCr 4:2:2 restarts", [=] { return Jpeg(restarts); }, 1, 3, 80, 0xe7c04517775eb4ba},
      {"JPEG progressive", [=] { return Jpeg(progressive); }, 0, 0, 90, 0x79eb81c9fdae542d},
      {"JPEG arithmetic", [=] { return Jpeg(arithmetic); }, 0, 1, 90, 0x79eb81c9fdae542d},
      {"JPEG RGB components", [=] { return Jpeg(rgb_components); }, 2, 0, 90, 0x5f19c1a63e5c7864},
      {"JPEG grey", [] { return Jpeg(JpegOptions{}, 1); }, 0, 0, 90, 0x43c2227ae29db268},
      {"JPEG CMYK", [] { return Cmyk(false); }, 0, 0, 90, 0x58ef2d9f65da3e64},
      {"JPEG YCCK", [] { return Cmyk(true); }, 2, 0, 90, 0xb6c4975c4a5103f3},
  };

  testutil::TempDir dir;
  // All cases share these two paths. The source's name has no extension, so it says nothing of the
  // kind of image inside.
  std::string source = dir.File("source"), dest = dir.File("dest.jpg");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(source, c.source());
    CPictureLibrary library;
    // A failed conversion ends the test at once, as `dest` could still hold the JPEG of the case
    // before.
    ASSERT_EQ(library.ConvFile(source.data(), dest.data(), RIDARIV_CONVERT_JPEG, 0, c.subsampling,
                               c.flags, c.quality),
              RIDARIV_OK);
    const std::uint64_t digest = Digest(imagefiles::DecodeWithDjpeg(dest));
    // A mismatch does not stop the loop, so one run reports each case that differs, with its name
    // and new digest printed below.
    EXPECT_EQ(digest, c.digest) << std::hex << "0x" << digest;
    if (digest != c.digest) std::printf("      {%s, 0x%016" PRIx64 "},\n", c.name, digest);
  }
}

}  // namespace
