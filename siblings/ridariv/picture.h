// What a reader tells the JPEG writer about the image before its rows, and
// the limits every reader applies.
#ifndef RIDARIV_PICTURE_H
#define RIDARIV_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ridariv/ridariv.h"

namespace ridariv {

// The sample layout of a row, as the encoder takes it in.
enum class Layout { kGrey, kRGB, kBGR, kBGRX };

inline int BytesPerPixel(Layout layout) {
  switch (layout) {
    case Layout::kGrey:
      return 1;
    case Layout::kRGB:
    case Layout::kBGR:
      return 3;
    case Layout::kBGRX:
      return 4;
  }
  return 0;
}

// A JFIF density: unit 0 gives only the pixel aspect ratio x:y, 1 dots per
// inch, 2 dots per centimetre.
struct Density {
  int unit = 0;
  int x = 1;
  int y = 1;
};

using Bytes = std::vector<std::uint8_t>;

// The image's size, the layout its rows come in, and what it carries
// besides its pixels.
struct Picture {
  int width = 0;
  int height = 0;
  Layout layout = Layout::kRGB;
  Density density;
  Bytes icc;                     // an ICC profile, whole, or empty
  Bytes exif;                    // an APP1 payload, "Exif\0\0" and the TIFF structure, or empty
  std::vector<Bytes> xmp;        // APP1 payloads: standard XMP, then extended XMP
  std::vector<Bytes> photoshop;  // APP13 payloads: Photoshop resources, IPTC among them
  bool made_srgb = false;        // CMYK pixels turned into sRGB ones

  bool grey() const { return layout == Layout::kGrey; }
};

// RIDARIV_OK, or RIDARIV_E_TOO_LARGE for a size beyond the library's limits.
inline int CheckImageSize(std::uint64_t width, std::uint64_t height) {
  if (width > RIDARIV_MAX_SIDE || height > RIDARIV_MAX_SIDE) return RIDARIV_E_TOO_LARGE;
  if (width * height > RIDARIV_MAX_PIXELS) return RIDARIV_E_TOO_LARGE;
  return RIDARIV_OK;
}

// The same for a conversion that holds the whole image at once.
inline int CheckWholeImageSize(std::uint64_t width, std::uint64_t height) {
  if (int rc = CheckImageSize(width, height); rc != RIDARIV_OK) return rc;
  return width * height > RIDARIV_MAX_WHOLE_PIXELS ? RIDARIV_E_TOO_LARGE : RIDARIV_OK;
}

// Pixels per metre to dots per inch, rounded; 0 when there is no sensible
// value.
inline int DotsPerInchFromPerMetre(std::int64_t per_metre) {
  if (per_metre <= 0) return 0;
  std::int64_t dpi = (per_metre * 254 + 5000) / 10000;
  return dpi >= 1 && dpi <= 65535 ? static_cast<int>(dpi) : 0;
}

inline Density DensityFromPerMetre(std::int64_t x, std::int64_t y) {
  Density d;
  int dx = DotsPerInchFromPerMetre(x), dy = DotsPerInchFromPerMetre(y);
  if (dx > 0 && dy > 0) d = Density{1, dx, dy};
  return d;
}

}  // namespace ridariv

#endif  // RIDARIV_PICTURE_H
