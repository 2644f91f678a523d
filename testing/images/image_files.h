// Source images for the picture library's tests, written by hand (BMP) or
// with libpng and libjpeg directly (PNG, JPEG), and the means to look at the
// JPEGs it makes with an independent decoder (djpeg) and by their markers.
#ifndef VAVEDAD_TESTING_IMAGES_IMAGE_FILES_H
#define VAVEDAD_TESTING_IMAGES_IMAGE_FILES_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/test_util.h"

namespace imagefiles {

using testutil::Bytes;

// Pixels top row first, tightly packed: 1 byte (grey) or 3 (R, G, B) each.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> pixels;

  const std::uint8_t* At(int x, int y) const {
    return pixels.data() + (std::size_t(y) * width + x) * channels;
  }
};

// A smooth, colourful image that looks different mirrored, flipped or with
// its channels swapped.
Image Pattern(int width, int height, int channels = 3);

// An image made by a function of the position.
Image MakeImage(int width, int height, int channels,
                const std::function<std::array<std::uint8_t, 3>(int x, int y)>& colour);

// Peak signal-to-noise ratio in dB (999 for identical images); the images
// must have the same size and channels.
double PSNR(const Image& a, const Image& b);

// A BMP file. `raw(x, y)` gives the stored value of a pixel: a palette
// index, a packed 16- or 32-bit value, or 0xRRGGBB for 24 bits.
struct BmpLayout {
  int bits = 24;
  std::uint32_t compression = 0;  // BI_RGB, 3 BI_BITFIELDS or 6 BI_ALPHABITFIELDS
  std::uint32_t info_size = 40;   // 40, 56 (V3), 108 (V4) or 124 (V5)
  bool top_down = false;
  std::array<std::uint32_t, 3> masks{};  // R, G, B, for BI_BITFIELDS
  std::uint32_t alpha_mask = 0;          // in a V3, V4 or V5 header, or BI_ALPHABITFIELDS
  std::int32_t x_per_metre = 0;
  std::int32_t y_per_metre = 0;
  std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
  // A V5 header's profile, after the pixels: embedded, or linked (`icc`
  // then holds a file name).
  Bytes icc;
  bool link_profile = false;
};
Bytes MakeBMP(int width, int height, const BmpLayout& layout,
              const std::function<std::uint32_t(int x, int y)>& raw);

// A 24-bit bottom-up BMP of the image, as SaveBMP writes them.
Bytes MakeBMP24(const Image& image, std::int32_t per_metre = 0);

// A PNG file. `rows` holds the packed rows as libpng takes them.
struct PngLayout {
  int colour_type = 2;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint8_t> palette_alpha;  // tRNS of a palette image
  std::uint32_t per_metre = 0;              // pHYs, when not 0
  Bytes icc;                                // iCCP, when not empty
  bool srgb = false;                        // an sRGB chunk
  Bytes exif;                               // eXIf (a TIFF structure), when not empty
};
Bytes MakePNG(int width, int height, const PngLayout& layout, const Bytes& rows);

// A JPEG file of the image, made with libjpeg at quality 95, 4:4:4.
// density_unit 0 writes no resolution.
Bytes MakeJPEG(const Image& image, int density_unit = 0, int x_density = 1, int y_density = 1);
// A four-component JPEG with an Adobe marker, holding inverted CMYK as
// Adobe's programs write it.
Bytes MakeCmykJPEG(int width, int height,
                   const std::function<std::array<std::uint8_t, 4>(int x, int y)>& cmyk);

// The other ways libjpeg stores an image, and markers written after the
// JFIF header (APPn payloads, each given whole).
struct JpegOptions {
  int quality = 95;
  int luma_h = 1, luma_v = 1;  // the luma sampling factors; chroma is 1x1
  bool rgb = false;            // stored as RGB components, not YCbCr
  bool ycck = false;           // CMYK stored as YCCK (MakeCmykJPEGWith)
  bool progressive = false;
  bool arithmetic = false;
  int restart_rows = 0;
  int density_unit = 0, x_density = 1, y_density = 1;
  bool jfif = true;
  std::vector<std::pair<int, Bytes>> markers;  // (JPEG_APP0 + n, payload)
  Bytes icc;                                   // jpeg_write_icc_profile
};
Bytes MakeJPEGWith(const Image& image, const JpegOptions& options);
Bytes MakeCmykJPEGWith(int width, int height,
                       const std::function<std::array<std::uint8_t, 4>(int x, int y)>& cmyk,
                       const JpegOptions& options);

// Decodes a JPEG file with djpeg into an image (grey stays grey). Fails the
// current test and returns an empty image when djpeg does; with `strict`,
// also when djpeg warns (djpeg -strict).
Image DecodeWithDjpeg(const std::string& jpeg_path, bool strict = false);

// What a JPEG's markers say, read by hand up to the first scan.
struct JpegMarkers {
  bool jfif = false;
  int density_unit = -1;
  int x_density = -1;
  int y_density = -1;
  int sof = -1;  // 0xC0 baseline, 0xC1 extended, 0xC2 progressive
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> sampling;  // one H<<4|V byte per component
  // DHT tables: class<<4|id, then the 16 code counts and the values.
  std::vector<std::pair<int, Bytes>> huffman;
};
JpegMarkers ReadMarkers(const Bytes& jpeg);

// The largest difference of any sample of two images of one size.
int MaxDifference(const Image& a, const Image& b);

}  // namespace imagefiles

#endif  // VAVEDAD_TESTING_IMAGES_IMAGE_FILES_H
