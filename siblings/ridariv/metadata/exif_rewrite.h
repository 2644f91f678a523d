// The source's EXIF data made true of the JPEG a conversion writes: the
// resolution in its first directory is the one the JFIF header gives, the
// pixel dimensions are the JPEG's, and the colour space is sRGB where CMYK
// pixels were made sRGB. A tag that cannot be made true is dropped; every
// other byte stays as it was, so that offsets into the data (a maker note's,
// a thumbnail's) still hold.
#ifndef RIDARIV_EXIF_REWRITE_H
#define RIDARIV_EXIF_REWRITE_H

#include "ridariv/picture.h"

namespace ridariv {

// What the JPEG is.
struct JpegFacts {
  Density density;  // the JFIF header's; a unit of 0 says no resolution
  int width = 0;
  int height = 0;
  bool made_srgb = false;
};

// The EXIF payload ("Exif\0\0" and the TIFF structure) for the JPEG:
//  - XResolution, YResolution and ResolutionUnit say the JFIF density (in
//    inches or centimetres as it does) unless they already do, rounded as
//    JFIF rounds; changed in place where they can be, or else written into a
//    copy of the first directory added after the data, which the header then
//    points to. Where the payload has no room for that copy, they are dropped.
//    A JFIF header without a unit leaves them alone.
//  - ImageWidth and ImageLength (first directory), PixelXDimension and
//    PixelYDimension (EXIF directory), where present, say the JPEG's size;
//    ColorSpace says sRGB (1) where the pixels were made sRGB. Each one that
//    is not a single SHORT or LONG is dropped.
// Data whose structure cannot be walked is returned as it is.
Bytes ExifForJpeg(const Bytes& payload, const JpegFacts& facts);

}  // namespace ridariv

#endif  // RIDARIV_EXIF_REWRITE_H
