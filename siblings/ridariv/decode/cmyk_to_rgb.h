// CMYK (and YCCK, which libjpeg turns into CMYK) pixels to RGB.
//
// With the file's own CMYK profile the pixels go through lcms2 into sRGB,
// relative colorimetric with black point compensation. Without one, or with
// one lcms2 cannot use, the inks are simply multiplied out, as djpeg's and
// most viewers' conversions do.
#ifndef RIDARIV_CMYK_TO_RGB_H
#define RIDARIV_CMYK_TO_RGB_H

#include <cstddef>
#include <cstdint>

#include "ridariv/picture.h"

namespace ridariv {

class CmykToRgb {
 public:
  // `inverted`: the samples are stored as 255 - ink, as in Adobe's files.
  explicit CmykToRgb(bool inverted) : inverted_(inverted) {}
  ~CmykToRgb();
  CmykToRgb(const CmykToRgb&) = delete;
  CmykToRgb& operator=(const CmykToRgb&) = delete;

  // Converts through `icc` from now on, if it is a CMYK profile lcms2 can
  // use; returns whether it is.
  bool UseProfile(const Bytes& icc);

  // `count` pixels of 4 samples at `cmyk` to 3 at `rgb`.
  void Convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t count) const;

 private:
  bool inverted_;
  void* context_ = nullptr;    // cmsContext
  void* transform_ = nullptr;  // cmsHTRANSFORM
};

}  // namespace ridariv

#endif  // RIDARIV_CMYK_TO_RGB_H
