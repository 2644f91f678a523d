#ifndef VAVEDAD_BITMAP_BMP_HEADER_H
#define VAVEDAD_BITMAP_BMP_HEADER_H

#include <cstdint>

namespace vavedad {

// The resolution field of a BMP header for `dpi` dots per inch. The common
// resolutions have their rounded values; any other truncates dpi x 39.37 and
// saturates at the limits of the signed 32-bit field.
std::int32_t PixelsPerMetre(int dpi);

// Writes the 54-byte header of a 24-bit, bottom-up, uncompressed BMP file of
// width x height into `out`, which the caller has zero-filled.
void WriteBmpHeader(std::uint8_t* out, std::int32_t width, std::int32_t height,
                    std::uint32_t file_size, std::int32_t pixels_per_metre);

}  // namespace vavedad

#endif  // VAVEDAD_BITMAP_BMP_HEADER_H
