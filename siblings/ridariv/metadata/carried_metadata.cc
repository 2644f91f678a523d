#include "ridariv/metadata/carried_metadata.h"

#include "ridariv/metadata/exif_rewrite.h"
#include "ridariv/metadata/icc_profile.h"
#include "ridariv/metadata/photoshop_resources.h"

namespace ridariv {
namespace {

// The source's profile, where it describes the JPEG's components: an RGB
// profile for a colour JPEG, a grey one for a grey JPEG.
const Bytes* ProfileToCarry(const Picture& picture, const EncodeSettings& settings) {
  if (picture.icc.empty()) return nullptr;
  const std::uint32_t wanted = EncodesGrey(picture, settings) ? kProfileGrey : kProfileRGB;
  return ProfileColourSpace(picture.icc) == wanted ? &picture.icc : nullptr;
}

}  // namespace

void CarryMetadata(const Picture& picture, EncodeSettings* settings, CarriedMetadata* carried) {
  settings->icc = ProfileToCarry(picture, *settings);
  carried->exif = ExifForJpeg(
      picture.exif, JpegFacts{settings->density, picture.width, picture.height, picture.made_srgb});
  settings->exif = &carried->exif;
  settings->xmp = &picture.xmp;
  carried->photoshop = picture.photoshop;
  SetPhotoshopResolution(settings->density, &carried->photoshop);
  settings->photoshop = &carried->photoshop;
}

}  // namespace ridariv
