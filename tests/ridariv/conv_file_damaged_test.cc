// Damaged JPEG sources that viewers show: a scan cut short or holding
// garbage, a corrupt EXIF segment. ConvFile converts what libjpeg decodes of
// them (checked against the tests' own libjpeg decoding of the damaged file)
// unless the damage hides most of the image: libjpeg notices it in the first
// scan, before half of the image's rows.
#include <gtest/gtest.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstring>

#include <jpeglib.h>

#include "ridariv/ridariv.h"
#include "testing/images/decode_jpeg.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"

namespace {

using imagefiles::Image;
using imagefiles::JpegOptions;
using testutil::Bytes;

// 16 rows of MCUs at 4:4:4; the rows of the pattern take about as many bytes
// each, so a fraction of the scan's bytes is about that fraction of its rows.
constexpr int kWidth = 96, kHeight = 128;

// The offsets of the SOS markers: 0xFF 0xDA never occurs inside entropy-coded
// data, where a 0xFF is followed by 0 or a restart marker.
std::vector<std::size_t> Scans(const Bytes& jpeg) {
  std::vector<std::size_t> scans;
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scans.push_back(i);
  return scans;
}

// Where the data of the scan at `sos` starts, after its header.
std::size_t ScanData(const Bytes& jpeg, std::size_t sos) {
  return sos + 2 + (std::size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
}

// Where the data of scan `scan` ends: at the next marker that is no restart
// marker (the next SOS, or EOI).
std::size_t ScanEnd(const Bytes& jpeg, std::size_t data) {
  for (std::size_t i = data; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] != 0 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7)) return i;
  return jpeg.size();
}

Bytes Cut(const Bytes& jpeg, std::size_t size) { return Bytes(jpeg.begin(), jpeg.begin() + size); }

// The pixels libjpeg decodes of a file, warnings and all.
Image LibjpegPixels(const Bytes& jpeg) {
  const testutil::DecodedJpeg decoded = testutil::DecodeJpeg(jpeg);
  return Image{decoded.width, decoded.height, decoded.components, decoded.pixels};
}

// An EXIF payload whose first directory lies at `ifd_offset` in its TIFF
// data, with one entry: Orientation 1.
Bytes Exif(std::uint32_t ifd_offset) {
  Bytes p = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  for (int i = 3; i >= 0; --i) p.push_back(std::uint8_t(ifd_offset >> (8 * i)));
  const Bytes entry = {0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  p.insert(p.end(), entry.begin(), entry.end());
  p.resize(p.size() + 40, 0x5A);  // room the segment's length below may cut off
  return p;
}

class ConvFileDamagedTest : public ::testing::Test {
 protected:
  int Convert(const Bytes& source) {
    testutil::WriteFile(source_, source);
    CPictureLibrary library;
    return library.ConvFile(source_.data(), dest_.data(), RIDARIV_CONVERT_JPEG, 0,
                            RIDARIV_SUBSAMPLING_444, 0, 95);
  }

  testutil::TempDir dir_;
  std::string source_ = dir_.File("source");
  std::string dest_ = dir_.File("dest.jpg");
};

TEST_F(ConvFileDamagedTest, WhatLibjpegDecodesConvertsUnlessMostOfTheImageIsHidden) {
  const Image image = imagefiles::Pattern(kWidth, kHeight);
  const Bytes baseline = imagefiles::MakeJPEGWith(image, JpegOptions{});
  JpegOptions restarts;
  restarts.restart_rows = 1;
  const Bytes restarted = imagefiles::MakeJPEGWith(image, restarts);
  JpegOptions progressive_options;
  progressive_options.progressive = true;
  const Bytes progressive = imagefiles::MakeJPEGWith(image, progressive_options);
  JpegOptions with_exif;
  with_exif.markers = {{JPEG_APP0 + 1, Exif(8)}};
  const Bytes exif = imagefiles::MakeJPEGWith(image, with_exif);

  const std::size_t data = ScanData(baseline, Scans(baseline).at(0));
  const std::size_t end = ScanEnd(baseline, data);
  auto at = [&](const Bytes& jpeg, double fraction) {
    const std::size_t begin = ScanData(jpeg, Scans(jpeg).at(0));
    return begin + std::size_t((ScanEnd(jpeg, begin) - begin) * fraction);
  };
  // Ones, which no Huffman code is all of. libjpeg may still take garbage
  // for codes until the data runs out, and it is where libjpeg notices the
  // damage that counts.
  auto garbage = [](Bytes jpeg, std::size_t from) {
    for (std::size_t i = from; i < from + 60; i += 2) jpeg[i] = 0xFF, jpeg[i + 1] = 0;
    return jpeg;
  };
  const std::vector<std::size_t> scans = Scans(progressive);
  ASSERT_GE(scans.size(), 3u);
  const std::size_t last = ScanData(progressive, scans.back());
  const std::size_t second = ScanData(progressive, scans[1]);
  // The APP1 segment's length 40 short: its end shows as stray bytes before
  // the next marker, which libjpeg skips with a warning.
  Bytes short_segment = exif;
  const std::size_t app1 = 20;
  ASSERT_EQ(short_segment[app1 + 1], 0xE1);
  short_segment[app1 + 3] = std::uint8_t(short_segment[app1 + 3] - 40);
  JpegOptions lying_exif;
  lying_exif.markers = {{JPEG_APP0 + 1, Exif(0x7FFFFFF0)}};

  struct Case {
    const char* name;
    Bytes source;
    bool converts;
  };
  const Bytes one_row = imagefiles::MakeJPEGWith(imagefiles::Pattern(kWidth, 8), JpegOptions{});
  const Case cases[] = {
      {"baseline without its end marker", Cut(baseline, baseline.size() - 2), true},
      {"one row of MCUs without its end marker", Cut(one_row, one_row.size() - 2), true},
      {"baseline cut at four fifths of its rows", Cut(baseline, at(baseline, 0.8)), true},
      {"baseline cut at a fifth of its rows", Cut(baseline, at(baseline, 0.2)), false},
      {"baseline cut at its first row", Cut(baseline, data + 10), false},
      {"baseline, garbage at four fifths", garbage(baseline, at(baseline, 0.8)), true},
      {"baseline, an end marker at three quarters",
       [&] {
         Bytes b = baseline;
         const std::size_t i = at(b, 0.75);
         b[i] = 0xFF, b[i + 1] = 0xD9;
         return b;
       }(),
       true},
      // The line is where the damage starts, even where restart markers
      // bring the decoder back in step after it.
      {"restart markers, garbage at a fifth", garbage(restarted, at(restarted, 0.2)), false},
      {"restart markers, garbage at four fifths", garbage(restarted, at(restarted, 0.8)), true},
      {"progressive, its last scan cut in half",
       Cut(progressive, last + (ScanEnd(progressive, last) - last) / 2), true},
      {"progressive, cut in its second scan", Cut(progressive, second + 8), true},
      {"progressive, its first scan cut at a fifth", Cut(progressive, at(progressive, 0.2)), false},
      {"EXIF segment 40 bytes short", short_segment, true},
      {"EXIF directory past the segment's end", imagefiles::MakeJPEGWith(image, lying_exif), true},
  };
  ASSERT_LT(data, end);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dest_.c_str());
    const int rc = Convert(c.source);
    if (!c.converts) {
      EXPECT_EQ(rc, RIDARIV_E_FORMAT);
      EXPECT_EQ(dir_.List(), (std::set<std::string>{"source"}));
      continue;
    }
    ASSERT_EQ(rc, RIDARIV_OK);
    const Bytes jpeg = testutil::ReadFile(dest_);
    EXPECT_TRUE(testutil::DecodeJpeg(jpeg).complete);
    const Image shown = LibjpegPixels(c.source);
    ASSERT_EQ(shown.width, kWidth);
    ASSERT_GT(shown.height, 0);
    EXPECT_GE(imagefiles::PSNR(LibjpegPixels(jpeg), shown), 35);
  }
}

}  // namespace
