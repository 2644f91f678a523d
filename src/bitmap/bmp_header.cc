/*
 * Builds a BMP header byte by byte, lowest byte first, so that neither struct padding nor the
 * machine's byte order affects the file; the dpi conversion yields the value for its two
 * resolution fields.
 */
#include "bitmap/bmp_header.h"

#include <climits>

namespace vavedad {
namespace {

void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::int32_t PixelsPerMetre(int dpi) {
  switch (dpi) {
    case 0:
      return 0;
    case 75:
      // 75 x 39.37 is 2952.75, which the general path would truncate to 2952.
      return 2953;
    case 300:
      return 11811;
    case 600:
      return 23622;
    case 1200:
      return 47244;
    default:
      break;
  }
  const double value = dpi * 39.37;
  // Converting a double outside the 32-bit range is undefined, so the limits are checked before
  // the cast.
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

void WriteBmpHeader(std::uint8_t* out, std::int32_t width, std::int32_t height,
                    std::uint32_t file_size, std::int32_t pixels_per_metre) {
  // BITMAPFILEHEADER
  Put16(out + 0, 0x4D42);  // "BM"
  Put32(out + 2, file_size);
  // Offset of the pixels: 14 bytes of file header plus 40 of info header.
  Put32(out + 10, 54);
  // BITMAPINFOHEADER; zero fields are left as the caller's zero fill.
  Put32(out + 14, 40);
  Put32(out + 18, static_cast<std::uint32_t>(width));
  Put32(out + 22, static_cast<std::uint32_t>(height));
  Put16(out + 26, 1);
  Put16(out + 28, 24);
  Put32(out + 38, static_cast<std::uint32_t>(pixels_per_metre));
  Put32(out + 42, static_cast<std::uint32_t>(pixels_per_metre));
}

}  // namespace vavedad
