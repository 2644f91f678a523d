// Transparency as the JPEG, which has none, shows it: every reader
// composites a pixel over white with the same rounding.
#ifndef RIDARIV_OVER_WHITE_H
#define RIDARIV_OVER_WHITE_H

#include <cstdint>

namespace ridariv {

// `value` and `alpha` from 0 to 255; alpha 0 is clear.
inline std::uint8_t OverWhite(unsigned value, unsigned alpha) {
  return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

}  // namespace ridariv

#endif  // RIDARIV_OVER_WHITE_H
