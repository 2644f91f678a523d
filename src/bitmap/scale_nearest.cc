#include "bitmap/scale_nearest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace vavedad {
namespace {

// trunc() of a sample position, kept inside the source even if the sum of
// steps were ever to drift past its last pixel.
std::int32_t SampleIndex(double position, std::int32_t limit) {
  auto index = static_cast<std::int64_t>(position);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(index, 0, limit - 1));
}

void CopyPixel(std::uint8_t* to, const std::uint8_t* from) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

// One result row through the precomputed byte offsets of its source columns.
// Where a fourth byte may be read past the pixel (any source row but the
// last), pixels move as 4-byte words, each overwriting the first byte of the
// next; the last pixel of the row moves alone so that padding stays unwritten.
void GatherRow(const std::uint8_t* src_row, bool can_overread, const std::uint32_t* offsets,
               std::int32_t width, std::uint8_t* out) {
  std::int32_t c = 0;
  if (can_overread) {
    for (; c + 1 < width; ++c) std::memcpy(out + std::size_t{3} * c, src_row + offsets[c], 4);
  }
  for (; c < width; ++c) CopyPixel(out + std::size_t{3} * c, src_row + offsets[c]);
}

// The same row without a table, for when there is no memory for one.
void SampleRow(const std::uint8_t* src_row, std::int32_t src_width, double x_step,
               std::int32_t width, std::uint8_t* out) {
  double x = x_step * 0.5;
  for (std::int32_t c = 0; c < width; ++c) {
    CopyPixel(out + std::size_t{3} * c,
              src_row + 3 * static_cast<std::size_t>(SampleIndex(x, src_width)));
    x += x_step;
  }
}

}  // namespace

void ScaleNearest(const PixelArea& src, const PixelArea& dst) {
  const double x_step = static_cast<double>(src.width) / dst.width;
  const double y_step = static_cast<double>(src.height) / dst.height;

  // Every row samples the same columns, so their offsets are worked out once,
  // by the same repeated addition, and the output is identical. A source row
  // too long for 32-bit offsets is sampled without the table.
  const bool offsets_fit = 3 * static_cast<std::uint64_t>(src.width) <= UINT32_MAX;
  std::unique_ptr<std::uint32_t[]> offsets(offsets_fit ? new (std::nothrow) std::uint32_t[dst.width]
                                                       : nullptr);
  if (offsets) {
    double x = x_step * 0.5;
    for (std::int32_t c = 0; c < dst.width; ++c) {
      offsets[c] = 3u * static_cast<std::uint32_t>(SampleIndex(x, src.width));
      x += x_step;
    }
  }

  const std::size_t row_bytes = 3 * static_cast<std::size_t>(dst.width);
  double y = y_step * 0.5;
  std::int32_t previous = -1;
  for (std::int32_t r = 0; r < dst.height; ++r) {
    const std::int32_t sy = SampleIndex(y, src.height);
    std::uint8_t* out = dst.pixels + static_cast<std::size_t>(r) * dst.stride;
    if (sy == previous) {
      // An enlarged row repeats the one before it.
      std::memcpy(out, out - dst.stride, row_bytes);
    } else {
      const std::uint8_t* src_row = src.pixels + static_cast<std::size_t>(sy) * src.stride;
      if (offsets)
        GatherRow(src_row, sy + 1 < src.height, offsets.get(), dst.width, out);
      else
        SampleRow(src_row, src.width, x_step, dst.width, out);
    }
    previous = sy;
    y += y_step;
  }
}

}  // namespace vavedad
