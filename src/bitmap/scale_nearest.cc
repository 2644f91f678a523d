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
void GatherRow(const std::uint8_t* srcRow, bool canOverread, const std::uint32_t* offsets,
               std::int32_t width, std::uint8_t* out) {
  std::int32_t c = 0;
  if (canOverread) {
    for (; c + 1 < width; ++c) std::memcpy(out + 3 * c, srcRow + offsets[c], 4);
  }
  for (; c < width; ++c) CopyPixel(out + 3 * c, srcRow + offsets[c]);
}

// The same row without a table, for when there is no memory for one.
void SampleRow(const std::uint8_t* srcRow, std::int32_t srcWidth, double xStep,
               std::int32_t width, std::uint8_t* out) {
  double x = xStep * 0.5;
  for (std::int32_t c = 0; c < width; ++c) {
    CopyPixel(out + 3 * c, srcRow + 3 * static_cast<std::size_t>(SampleIndex(x, srcWidth)));
    x += xStep;
  }
}

}  // namespace

void ScaleNearest(const PixelArea& src, const PixelArea& dst) {
  const double xStep = static_cast<double>(src.width) / dst.width;
  const double yStep = static_cast<double>(src.height) / dst.height;

  // Every row samples the same columns, so their offsets are worked out once,
  // by the same repeated addition, and the output is identical. A source row
  // too long for 32-bit offsets is sampled without the table.
  const bool offsetsFit = 3 * static_cast<std::uint64_t>(src.width) <= UINT32_MAX;
  std::unique_ptr<std::uint32_t[]> offsets(
      offsetsFit ? new (std::nothrow) std::uint32_t[dst.width] : nullptr);
  if (offsets) {
    double x = xStep * 0.5;
    for (std::int32_t c = 0; c < dst.width; ++c) {
      offsets[c] = 3u * static_cast<std::uint32_t>(SampleIndex(x, src.width));
      x += xStep;
    }
  }

  const std::size_t rowBytes = 3 * static_cast<std::size_t>(dst.width);
  double y = yStep * 0.5;
  std::int32_t previous = -1;
  for (std::int32_t r = 0; r < dst.height; ++r) {
    const std::int32_t sy = SampleIndex(y, src.height);
    std::uint8_t* out = dst.pixels + static_cast<std::size_t>(r) * dst.stride;
    if (sy == previous) {
      // An enlarged row repeats the one before it.
      std::memcpy(out, out - dst.stride, rowBytes);
    } else {
      const std::uint8_t* srcRow = src.pixels + static_cast<std::size_t>(sy) * src.stride;
      if (offsets)
        GatherRow(srcRow, sy + 1 < src.height, offsets.get(), dst.width, out);
      else
        SampleRow(srcRow, src.width, xStep, dst.width, out);
    }
    previous = sy;
    y += yStep;
  }
}

}  // namespace vavedad
