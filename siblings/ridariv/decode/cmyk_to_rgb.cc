/*
 * Turns 8-bit CMYK pixels into RGB, through an lcms2 transform if UseProfile has built one and by
 * plain multiplication otherwise. UseProfile therefore comes before Convert, which needs no
 * profile to work. Both paths honour inverted_, and the destructor frees the stored transform and
 * context.
 */
#include "ridariv/decode/cmyk_to_rgb.h"

#include <lcms2.h>

#include "ridariv/metadata/icc_profile.h"

namespace ridariv {
namespace {

void IgnoreError(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

CmykToRgb::~CmykToRgb() {
  // The transform was created in the context, so it has to go first.
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  if (context_) cmsDeleteContext(static_cast<cmsContext>(context_));
}

bool CmykToRgb::UseProfile(const Bytes& icc) {
  if (transform_ || !LooksLikeProfile(icc) || ProfileColourSpace(icc) != kProfileCMYK) return false;
  // A context of its own: no state shared with other conversions, and no
  // messages.
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (!context) return false;
  context_ = context;
  cmsSetLogErrorHandlerTHR(context, IgnoreError);
  cmsHPROFILE cmyk =
      cmsOpenProfileFromMemTHR(context, icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
  if (cmyk && srgb && cmsGetColorSpace(cmyk) == cmsSigCmykData)
    transform_ = cmsCreateTransformTHR(context, cmyk, inverted_ ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                       srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  // An lcms2 transform does not need its profiles once it is built, so both are closed whether or
  // not it was.
  if (cmyk) cmsCloseProfile(cmyk);
  if (srgb) cmsCloseProfile(srgb);
  return transform_ != nullptr;
}

void CmykToRgb::Convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t count) const {
  if (transform_) {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, rgb,
                   static_cast<cmsUInt32Number>(count));
    return;
  }
  for (std::size_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted_) {
      c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    }
    // At this point 255 means no ink, so a smaller k darkens every channel. Adding 127 rounds to
    // the nearest value: c 200 and k 127 give 25527 / 255 = 100, where plain division would give
    // 99.
    rgb[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    rgb[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    rgb[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

}  // namespace ridariv
