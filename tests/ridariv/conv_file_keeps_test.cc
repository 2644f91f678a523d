// What a conversion carries over from its source besides the pixels: the
// colour profile, the EXIF data and the resolution EXIF gives, and the
// conversion of CMYK through the file's own profile. (XMP, Photoshop
// resources and what EXIF is made to say: conv_file_metadata_test.cc.) The JPEGs are read
// back with libjpeg (jpeg_read_icc_profile and saved markers) and decoded
// with djpeg.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <cmath>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstring>

#include <jpeglib.h>

#include "ridariv/ridariv.h"
#include "testing/images/decode_jpeg.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"

namespace {

using imagefiles::BmpLayout;
using imagefiles::Image;
using imagefiles::JpegOptions;
using imagefiles::PngLayout;
using testutil::Bytes;

// Closes `profile` as well as saving it, so a caller hands the handle over and must not use it
// afterwards. lcms2 saves in two calls: with a null buffer it gives the size needed, then it fills
// a buffer of that size.
Bytes SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// An RGB profile with wide primaries, like those of photos from cameras set
// to a wide gamut. With `long_curves` its tone curves are tables long
// enough that the profile needs several APP2 markers.
Bytes WideRgbProfile(bool long_curves = false) {
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curves[3] = {};
  for (int c = 0; c < 3; ++c) {
    const double gamma = 2.2 + 0.1 * c;
    if (long_curves) {
      // Three tables of 40000 16-bit values come to 240000 bytes of curve data, which needs four
      // APP2 markers of 65519 profile bytes. Entry i holds 65535 * (i / 39999) ^ gamma, so a table
      // starts at 0 and ends at 65535.
      std::vector<cmsUInt16Number> table(40000);
      for (std::size_t i = 0; i < table.size(); ++i)
        table[i] =
            cmsUInt16Number(std::lround(65535.0 * std::pow(double(i) / (table.size() - 1), gamma)));
      curves[c] =
          cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
    } else {
      curves[c] = cmsBuildGamma(nullptr, gamma);
    }
  }
  Bytes bytes = SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
  for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
  return bytes;
}

Bytes GreyProfile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  Bytes bytes = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return bytes;
}

// The colour a test CMYK press gives, as sRGB values from 0 to 1: each ink
// takes mostly its own complement and a little of the others, and black
// takes all.
std::array<double, 3> PressColour(const double ink[4]) {
  const double c = ink[0], m = ink[1], y = ink[2], k = ink[3];
  // The inks run from 0 (none) to 1 (full). No ink gives 1, 1, 1; full cyan alone gives 0.05,
  // 0.60, 0.95; full black gives 0 in the three channels whatever the other inks are.
  return {(1 - 0.95 * c) * (1 - 0.10 * m) * (1 - 0.02 * y) * (1 - k),
          (1 - 0.40 * c) * (1 - 0.90 * m) * (1 - 0.10 * y) * (1 - k),
          (1 - 0.05 * c) * (1 - 0.50 * m) * (1 - 0.90 * y) * (1 - k)};
}

// Carries the sRGB to Lab transform through the void pointer lcms2 hands to SamplePress. It does
// not own the transform: PressProfile makes it before the sampling and deletes it after.
struct PressCargo {
  cmsHTRANSFORM to_lab;
};

// lcms2 calls this at the nodes of the table with the ink amounts there, 65535 being full ink, and
// stores what it writes to `out`. The result must not be 0, which would stop the sampling.
cmsInt32Number SamplePress(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const double ink[4] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
  const std::array<double, 3> rgb = PressColour(ink);
  cmsCIELab lab;
  cmsDoTransform(static_cast<PressCargo*>(cargo)->to_lab, rgb.data(), &lab, 1);
  cmsFloat2LabEncoded(out, &lab);
  return TRUE;
}

// A CMYK input profile of PressColour: an 11-point table from CMYK to Lab.
Bytes PressProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  PressCargo cargo{
      cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
  cmsHPROFILE press = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(press, 2.1);  // a table alone is no v4 AToB tag
  cmsSetDeviceClass(press, cmsSigInputClass);
  cmsSetColorSpace(press, cmsSigCmykData);
  cmsSetPCS(press, cmsSigLabData);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  // Eleven points an ink, 0.1 apart, make 11^4 = 14641 nodes of three values. The table starts
  // without contents and the sampling fills it. Between nodes lcms2 interpolates, so a colour
  // through the profile is close to PressColour but need not equal it.
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
  cmsStageSampleCLut16bit(table, SamplePress, &cargo, 0);
  // From here the pipeline owns the stage, so cmsPipelineFree below frees the table too and there
  // is no separate free for it.
  cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, table);
  cmsWriteTag(press, cmsSigAToB0Tag, pipeline);
  cmsWriteTag(press, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(pipeline);
  cmsDeleteTransform(cargo.to_lab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return SaveProfile(press);
}

// An APP1 EXIF payload: the orientation, and a resolution of x/1 and y/1
// in `unit` (2 inches, 3 centimetres), when x is not 0.
Bytes Exif(bool big_endian, int orientation, std::uint32_t x, std::uint32_t y, int unit) {
  // `t` is the TIFF part alone. The offsets in it count from its own first byte, so the six bytes
  // of "Exif" and zeros are put in front at the end and shift none of them.
  Bytes t;
  auto u16 = [&](unsigned v) {
    if (big_endian) {
      t.push_back(std::uint8_t(v >> 8)), t.push_back(std::uint8_t(v));
    } else {
      t.push_back(std::uint8_t(v)), t.push_back(std::uint8_t(v >> 8));
    }
  };
  auto u32 = [&](std::uint32_t v) {
    if (big_endian) {
      u16(v >> 16), u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF), u16(v >> 16);
    }
  };
  const unsigned entries = x ? 4 : 1;
  // The byte offset just past the directory: with four entries 8 + 2 + 48 + 4 = 62. A rational
  // takes 8 bytes and does not fit an entry's 4-byte value field, so the x and y entries point to
  // 62 and 70 instead.
  const std::uint32_t rationals = 8 + 2 + 12 * entries + 4;
  t.push_back(big_endian ? 'M' : 'I'), t.push_back(big_endian ? 'M' : 'I');
  u16(42), u32(8), u16(entries);
  u16(0x0112), u16(3), u32(1), u16(unsigned(orientation)), u16(0);
  if (x) {
    u16(0x011A), u16(5), u32(1), u32(rationals);
    u16(0x011B), u16(5), u32(1), u32(rationals + 8);
    u16(0x0128), u16(3), u32(1), u16(unsigned(unit)), u16(0);
  }
  u32(0);
  if (x) u32(x), u32(1), u32(y), u32(1);
  Bytes payload(6 + t.size(), 0);
  std::memcpy(payload.data(), "Exif", 4);
  std::copy(t.begin(), t.end(), payload.begin() + 6);
  return payload;
}

Bytes Tiff(const Bytes& exif_payload) {
  return Bytes(exif_payload.begin() + 6, exif_payload.end());
}

Bytes PngOf(const Image& image, PngLayout layout) {
  layout.colour_type = image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  return imagefiles::MakePNG(image.width, image.height, layout, image.pixels);
}

// Runs conversions between two files in a temporary folder. Later conversions in a test use both
// names again, so Metadata and DecodeWithDjpeg on dest_ speak of the latest one.
class ConvFileKeepsTest : public ::testing::Test {
 protected:
  // The source file's name has no extension, so nothing in it tells a PNG from a JPEG or a BMP.
  // The default of no chroma subsampling keeps the loss small for comparing pixels.
  int Convert(const Bytes& source, int dpi = 0, int subsampling = RIDARIV_SUBSAMPLING_444) {
    testutil::WriteFile(source_, source);
    CPictureLibrary library;
    return library.ConvFile(source_.data(), dest_.data(), RIDARIV_CONVERT_JPEG, dpi, subsampling, 0,
                            95);
  }
  testutil::JpegMetadata Metadata() {
    return testutil::ReadJpegMetadata(testutil::ReadFile(dest_));
  }

  // Must be declared before source_ and dest_, whose initialisers call it; members are made in the
  // order of declaration.
  testutil::TempDir dir_;
  std::string source_ = dir_.File("source");
  std::string dest_ = dir_.File("dest.jpg");
};

TEST_F(ConvFileKeepsTest, ProfilesGoWithThePixelsUnconverted) {
  const Image rgb = imagefiles::Pattern(90, 70);
  const Image grey = imagefiles::Pattern(90, 70, 1);
  const Bytes wide = WideRgbProfile(), long_wide = WideRgbProfile(true), grey_icc = GreyProfile();
  // 65519 is what is left of a marker's 65535 bytes after 2 of length and 14 of ICC header. A
  // profile longer than twice that cannot fit in two markers.
  ASSERT_GT(long_wide.size(), 65519u * 2);  // three APP2 markers at least

  auto png = [&](const Image& image, const Bytes& icc, bool srgb = false) {
    PngLayout l;
    l.icc = icc;
    l.srgb = srgb;
    return PngOf(image, l);
  };
  auto jpeg = [&](const Image& image, const Bytes& icc) {
    JpegOptions o;
    o.icc = icc;
    return imagefiles::MakeJPEGWith(image, o);
  };
  auto bmp = [&](const Bytes& icc, bool link = false) {
    BmpLayout l;
    l.info_size = 124;
    l.icc = icc;
    l.link_profile = link;
    return imagefiles::MakeBMP(rgb.width, rgb.height, l, [&](int x, int y) {
      const std::uint8_t* p = rgb.At(x, y);
      return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    });
  };
  Bytes linked_name = {'C', ':', '\\', 'w', 'i', 'd', 'e', '.', 'i', 'c', 'c', 0};
  Bytes bmp_lying = bmp(wide);
  // The V5 header's profile size lies at 116, after the 14 bytes of the file header: bytes 130 to
  // 133, low byte first. The loop writes 00 00 00 40, which is 2^30.
  for (int i = 0; i < 4; ++i)  // a size past the end: the profile is left out
    bmp_lying[14 + 116 + i] = std::uint8_t((1u << 30) >> (8 * i));

  // `expected` and `truth` point to locals of the test, which outlive the table. A null `truth`
  // skips the pixel check, as for the case made grey from a colour picture.
  struct Case {
    const char* name;
    Bytes source;
    int subsampling;
    const Bytes* expected;  // the profile the JPEG carries, or null for none
    const Image* truth;
  };
  const Case cases[] = {
      {"PNG iCCP", png(rgb, wide), 2, &wide, &rgb},
      {"PNG iCCP in several markers", png(rgb, long_wide), 0, &long_wide, &rgb},
      {"PNG grey with a grey profile", png(grey, grey_icc), 2, &grey_icc, &grey},
      {"PNG sRGB chunk, no profile", png(rgb, {}, true), 2, nullptr, &rgb},
      {"JPEG APP2", jpeg(rgb, wide), 2, &wide, &rgb},
      {"JPEG APP2 in several markers", jpeg(rgb, long_wide), 1, &long_wide, &rgb},
      {"JPEG grey with a grey profile", jpeg(grey, grey_icc), 2, &grey_icc, &grey},
      {"BMP V5 embedded", bmp(wide), 2, &wide, &rgb},
      {"BMP V5 linked: not followed", bmp(linked_name, true), 2, nullptr, &rgb},
      {"BMP V5 profile past the end", bmp_lying, 2, nullptr, &rgb},
      {"an RGB profile on a grey JPEG: left out", png(rgb, wide), 3, nullptr, nullptr},
      {"a grey profile on a colour JPEG: left out", jpeg(rgb, grey_icc), 2, nullptr, &rgb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops at a failed conversion, since dest_ could still hold the JPEG of the case before.
    ASSERT_EQ(Convert(c.source, 0, c.subsampling), RIDARIV_OK);
    const auto metadata = Metadata();
    EXPECT_EQ(metadata.icc, c.expected ? *c.expected : Bytes());
    EXPECT_TRUE(metadata.app1.empty());
    if (c.truth) {
      // Compared with the source's own samples: had the colours been converted through the
      // profile, the shift would count against the 35 dB.
      EXPECT_GE(imagefiles::PSNR(imagefiles::DecodeWithDjpeg(dest_), *c.truth), 35);
    }
  }
}

TEST_F(ConvFileKeepsTest, ExifGoesAlongAndGivesTheResolutionWhereNothingElseDoes) {
  const Image rgb = imagefiles::Pattern(40, 30);
  const Bytes upright = Exif(false, 6, 300, 300, 2);  // rotate 90 to show, 300 dpi
  const Bytes motorola = Exif(true, 8, 118, 59, 3);   // dots per centimetre
  const Bytes orientation_only = Exif(true, 3, 0, 0, 0);
  auto jpeg = [&](const Bytes& exif, int unit, int x, bool jfif = true) {
    JpegOptions o;
    if (!exif.empty()) o.markers.emplace_back(JPEG_APP0 + 1, exif);
    o.density_unit = unit;
    o.x_density = o.y_density = x;
    o.jfif = jfif;
    return imagefiles::MakeJPEGWith(rgb, o);
  };
  auto png = [&](const Bytes& tiff, std::uint32_t per_metre) {
    PngLayout l;
    l.exif = tiff;
    l.per_metre = per_metre;
    return PngOf(rgb, l);
  };
  Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c',
               'o', 'm', '/', 'x', 'a', 'p', '/', '1', '.', '0', '/', 0,   '<', 'x', '/', '>'};
  Bytes xmp_then_exif = jpeg(upright, 0, 1);
  {
    JpegOptions o;
    o.markers = {{JPEG_APP0 + 1, xmp}, {JPEG_APP0 + 1, upright}};
    xmp_then_exif = imagefiles::MakeJPEGWith(rgb, o);
  }

  // The resolution the JFIF header gets is EXIF's too, its entries changed
  // in place (see conv_file_metadata_test.cc for the rest).
  struct Case {
    const char* name;
    Bytes source;
    int dpi;
    std::vector<Bytes> app1;  // the APP1 payloads the JPEG carries
    int unit, x, y;
  };
  // A dpi given by the caller beats EXIF's resolution, and so does one in JFIF or pHYs. In the
  // last case 3780 per metre * 0.0254 = 96.01 gives 96 dpi, and the EXIF entries go from 118 and
  // 59 per centimetre to 96 and 96 per inch, while orientation 8 and the byte order stay.
  const Case cases[] = {
      {"JPEG, JFIF aspect only: EXIF's resolution", jpeg(upright, 0, 1), 0, {upright}, 1, 300, 300},
      {"JPEG without JFIF: EXIF's resolution",
       jpeg(motorola, 0, 1, false),
       0,
       {motorola},
       2,
       118,
       59},
      {"JPEG, JFIF in dpi: JFIF's resolution",
       jpeg(upright, 1, 72),
       0,
       {Exif(false, 6, 72, 72, 2)},
       1,
       72,
       72},
      {"JPEG, given dpi", jpeg(upright, 0, 1), 150, {Exif(false, 6, 150, 150, 2)}, 1, 150, 150},
      {"JPEG, EXIF without a resolution",
       jpeg(orientation_only, 0, 1),
       0,
       {orientation_only},
       0,
       1,
       1},
      {"JPEG, XMP first, then EXIF", xmp_then_exif, 0, {upright, xmp}, 1, 300, 300},
      {"PNG eXIf: EXIF's resolution", png(Tiff(upright), 0), 0, {upright}, 1, 300, 300},
      {"PNG eXIf and pHYs: pHYs's resolution",
       png(Tiff(motorola), 3780),
       0,
       {Exif(true, 8, 96, 96, 2)},
       1,
       96,
       96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Convert(c.source, c.dpi), RIDARIV_OK);
    const auto m = Metadata();
    EXPECT_EQ(m.app1, c.app1);
    EXPECT_TRUE(m.jfif);
    EXPECT_EQ(m.density_unit, c.unit);
    EXPECT_EQ(m.x_density, c.x);
    EXPECT_EQ(m.y_density, c.y);
    EXPECT_TRUE(m.icc.empty());
    // `rgb` is as the source stored it, so this also fails if the pixels were turned to follow the
    // orientation instead of leaving that to the EXIF entry.
    EXPECT_GE(imagefiles::PSNR(imagefiles::DecodeWithDjpeg(dest_), rgb), 35);
  }
}

// Mean absolute difference of the samples.
double MeanDifference(const Image& a, const Image& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  // 999 for an empty picture, so that a decode that gave nothing fails the upper limits below
  // instead of passing with 0.
  return a.pixels.empty() ? 999 : sum / double(a.pixels.size());
}

TEST_F(ConvFileKeepsTest, CmykWithItsProfileBecomesSRGBThroughIt) {
  const int width = 96, height = 80;
  const Bytes press = PressProfile();
  // Smooth inks in the middle of the range, black in blocks.
  auto inks = [](int x, int y) {
    // No ink leaves the range 0 to 255: cyan runs from 40 to 230, magenta from 30 to 188, yellow
    // from 26 to 200, and black takes 0, 30, 60 and 90 in blocks 24 pixels wide.
    return std::array<std::uint8_t, 4>{std::uint8_t(40 + x * 2), std::uint8_t(30 + y * 2),
                                       std::uint8_t(200 - x - y), std::uint8_t(x / 24 * 30)};
  };
  // Worked out from PressColour itself, not through the profile's table. At (0, 0) the inks are
  // 40, 30, 200, 0 and the press gives 211, 197, 70, where `naive` has 215, 225, 55.
  const Image expected = imagefiles::MakeImage(width, height, 3, [&](int x, int y) {
    const auto ink = inks(x, y);
    const double f[4] = {ink[0] / 255.0, ink[1] / 255.0, ink[2] / 255.0, ink[3] / 255.0};
    const auto rgb = PressColour(f);
    return std::array<std::uint8_t, 3>{std::uint8_t(std::lround(rgb[0] * 255)),
                                       std::uint8_t(std::lround(rgb[1] * 255)),
                                       std::uint8_t(std::lround(rgb[2] * 255))};
  });
  const Image naive = imagefiles::MakeImage(width, height, 3, [&](int x, int y) {
    const auto ink = inks(x, y);
    std::array<std::uint8_t, 3> rgb{};
    for (int i = 0; i < 3; ++i) rgb[i] = std::uint8_t((255 - ink[i]) * (255 - ink[3]) / 255);
    return rgb;
  });
  for (bool ycck : {false, true}) {
    for (bool with_profile : {true, false}) {
      SCOPED_TRACE(testing::Message() << (ycck ? "YCCK" : "CMYK")
                                      << (with_profile ? " with its profile" : " without one"));
      JpegOptions o;
      o.ycck = ycck;
      if (with_profile) o.icc = press;
      ASSERT_EQ(Convert(imagefiles::MakeCmykJPEGWith(width, height, inks, o)), RIDARIV_OK);
      // A CMYK profile does not describe the sRGB samples of the JPEG made, so it must not go
      // along.
      EXPECT_TRUE(Metadata().icc.empty());
      const Image decoded = imagefiles::DecodeWithDjpeg(dest_);
      const double to_expected = MeanDifference(decoded, expected);
      const double to_naive = MeanDifference(decoded, naive);
      std::printf("      %s %s: mean difference %.2f to the press, %.2f to the formula\n",
                  ycck ? "YCCK" : "CMYK", with_profile ? "with its profile" : "without",
                  to_expected, to_naive);
      if (with_profile) {
        EXPECT_LT(to_expected, 2.5);
        EXPECT_GT(to_naive, 10);
      } else {
        EXPECT_LT(to_naive, 2.5);
      }
    }
  }
}

}  // namespace
