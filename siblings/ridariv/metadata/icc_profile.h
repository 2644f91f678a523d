// ICC profiles as the readers find them and the JPEG writer carries them.
#ifndef RIDARIV_ICC_PROFILE_H
#define RIDARIV_ICC_PROFILE_H

#include <cstddef>
#include <cstdint>

#include "ridariv/picture.h"

namespace ridariv {

// A profile is at least its 128-byte header and a tag count; at most what
// 255 APP2 markers of 65519 bytes each hold.
constexpr std::size_t kMinProfileBytes = 132;
constexpr std::size_t kMaxProfileBytes = std::size_t(255) * 65519;

// The colour spaces of a profile's header that matter here.
constexpr std::uint32_t kProfileRGB = 0x52474220;   // 'RGB '
constexpr std::uint32_t kProfileGrey = 0x47524159;  // 'GRAY'
constexpr std::uint32_t kProfileCMYK = 0x434D594B;  // 'CMYK'

// Whether `icc` has a profile's size and its 'acsp' signature.
inline bool LooksLikeProfile(const Bytes& icc) {
  return icc.size() >= kMinProfileBytes && icc.size() <= kMaxProfileBytes && icc[36] == 'a' &&
         icc[37] == 'c' && icc[38] == 's' && icc[39] == 'p';
}

// The data colour space of a profile that LooksLikeProfile.
inline std::uint32_t ProfileColourSpace(const Bytes& icc) {
  return std::uint32_t(icc[16]) << 24 | std::uint32_t(icc[17]) << 16 | std::uint32_t(icc[18]) << 8 |
         icc[19];
}

}  // namespace ridariv

#endif  // RIDARIV_ICC_PROFILE_H
