// The codes of RLE8 and RLE4 BMPs: runs of one palette index (or of two in
// turn, for RLE4), stretches of indices as they are, end of line, delta and
// end of bitmap.
#ifndef RIDARIV_BMP_RLE_H
#define RIDARIV_BMP_RLE_H

#include <cstdint>
#include <vector>

#include "ridariv/decode/byte_stream.h"

namespace ridariv {

struct RleImage {
  bool four_bits = false;  // RLE4, or else RLE8
  std::int64_t width = 0;
  std::int64_t rows = 0;
};

// Where the codes of a stored row begin, for a row that RLE codes reach:
// an end of line or a delta enters it, at column x.
struct RleEntry {
  std::uint64_t offset = 0;
  std::int64_t x = 0;
  bool reached = false;
};

// Runs the codes from `at` (stored row `row`, counted from the first row
// the codes give) until stored row `stop` or the end of the bitmap. With
// `out`, puts the palette index of each pixel of the stored rows
// [row, stop) there, `h.width` bytes a row, leaving the pixels the codes
// skip as they are; with `entries` (one for each row), notes where each
// row's codes begin. Pixels past a row's end are dropped. Returns
// RIDARIV_OK, RIDARIV_E_FORMAT (the codes end before the bitmap does) or
// RIDARIV_E_OPEN_SOURCE.
int RunRle(const RleImage& h, ByteStream* in, RleEntry at, std::int64_t row, std::int64_t stop,
           std::uint8_t* out, std::vector<RleEntry>* entries);

}  // namespace ridariv

#endif  // RIDARIV_BMP_RLE_H
