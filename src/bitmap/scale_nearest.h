#ifndef VAVEDAD_BITMAP_SCALE_NEAREST_H
#define VAVEDAD_BITMAP_SCALE_NEAREST_H

#include <cstddef>
#include <cstdint>

namespace vavedad {

// Pixel areas of 24-bit images, rows in storage order, `stride` bytes apart.
struct PixelArea {
  std::uint8_t* pixels;
  std::int32_t width;
  std::int32_t height;
  std::size_t stride;
};

// Fills dst from src by nearest-neighbour sampling: each result pixel takes
// the source pixel under the centre of its cell, with sample positions
// carried forward by repeated addition of the step. Only the 3 x width pixel
// bytes of each result row are written, never its padding. Both areas must
// have positive sizes.
void ScaleNearest(const PixelArea& src, const PixelArea& dst);

}  // namespace vavedad

#endif  // VAVEDAD_BITMAP_SCALE_NEAREST_H
