// The tests' own JPEG decoder: libjpeg, read in memory, every line checked.
#ifndef VAVEDAD_TESTS_SUPPORT_DECODE_JPEG_H
#define VAVEDAD_TESTS_SUPPORT_DECODE_JPEG_H

#include <cstdint>
#include <vector>

#include "support/test_util.h"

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

}  // namespace testutil

#endif  // VAVEDAD_TESTS_SUPPORT_DECODE_JPEG_H
