// The tests' own JPEG decoder: libjpeg, read in memory, every line checked;
// and looks at a JPEG's frame header and metadata alone.
#ifndef VAVEDAD_TESTING_IMAGES_DECODE_JPEG_H
#define VAVEDAD_TESTING_IMAGES_DECODE_JPEG_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "testing/test_util.h"

namespace testutil {

// A JPEG decoded with libjpeg. `complete` only if libjpeg read every scan
// line without an error or a warning (a truncated file warns).
struct DecodedJpeg {
  bool complete = false;
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<std::uint8_t> pixels;  // top row first
};
DecodedJpeg DecodeJpeg(const Bytes& file);

// The image size a JPEG's header declares, read without decoding a pixel;
// `readable` false where libjpeg cannot read the header.
struct JpegFrame {
  bool readable = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
JpegFrame ReadJpegFrame(const std::uint8_t* data, std::size_t size);

// What libjpeg itself reads of a JPEG's metadata: the ICC profile
// (jpeg_read_icc_profile), the APP1 and APP13 payloads, every APPn marker
// in order, and the JFIF density; `readable` false where libjpeg cannot read
// the header.
struct JpegMetadata {
  bool readable = false;
  Bytes icc;
  std::vector<Bytes> app1;
  std::vector<Bytes> app13;
  std::vector<std::pair<int, Bytes>> markers;  // (JPEG_APP0 + n, payload), APP0 included
  bool jfif = false;
  int density_unit = -1, x_density = -1, y_density = -1;
};
JpegMetadata ReadJpegMetadata(const Bytes& jpeg);

}  // namespace testutil

#endif  // VAVEDAD_TESTING_IMAGES_DECODE_JPEG_H
