// What every encoder of a conversion's JPEG sets alike, so that a JPEG made
// on one thread and one made in bands on several come out byte for byte the
// same.
#ifndef RIDARIV_JPEG_SETTINGS_H
#define RIDARIV_JPEG_SETTINGS_H

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jpeglib.h>

#include <vector>

#include "ridariv/picture.h"
#include "ridariv/row_source.h"

namespace ridariv {

struct EncodeSettings {
  int quality = 75;                           // 1..100
  int subsampling = RIDARIV_SUBSAMPLING_420;  // RIDARIV_SUBSAMPLING_*
  bool progressive = false;
  bool optimize = false;
  Density density;
  // What the JPEG carries besides its pixels, in this order after the JFIF
  // header, each where it is given and not empty.
  const Bytes* exif = nullptr;                    // an APP1 payload
  const std::vector<Bytes>* xmp = nullptr;        // APP1 payloads
  const Bytes* icc = nullptr;                     // a profile, in APP2 markers
  const std::vector<Bytes>* photoshop = nullptr;  // APP13 payloads
};

// Whether the JPEG of `picture` at `settings` has one component.
bool EncodesGrey(const Picture& picture, const EncodeSettings& settings);

// A baseline JPEG taller than one strip has a restart marker after every
// kStripRows rows (a whole number of MCU rows at any subsampling), so that
// its strips can be encoded apart and joined. This is that interval in
// MCUs, or 0 for none: an image of one strip, or progressive output. At
// most 65504, within the marker's 16 bits, for the widest image allowed.
unsigned RestartInterval(const Picture& picture, const EncodeSettings& settings);

// Sets the image and compression parameters of `cinfo` (created, not
// started) for `rows` rows of `picture`: colour space, sampling, quality,
// JFIF density, Huffman optimisation or progression, restart interval.
void ConfigureCompressor(j_compress_ptr cinfo, const Picture& picture,
                         const EncodeSettings& settings, JDIMENSION rows);

// After jpeg_start_compress: the EXIF, XMP, profile and Photoshop markers,
// if any.
void WriteMarkers(j_compress_ptr cinfo, const EncodeSettings& settings);

}  // namespace ridariv

#endif  // RIDARIV_JPEG_SETTINGS_H
