// Encoding a source's rows as a JFIF JPEG with libjpeg-turbo, a strip at a
// time, straight into a file.
#ifndef RIDARIV_JPEG_WRITER_H
#define RIDARIV_JPEG_WRITER_H

#include "picture.h"
#include "row_source.h"

namespace ridariv {

struct EncodeSettings {
  int quality = 75;                             // 1..100
  int subsampling = RIDARIV_SUBSAMPLING_420;    // RIDARIV_SUBSAMPLING_*
  bool progressive = false;
  bool optimize = false;
  Density density;
  const Bytes* exif = nullptr;  // an APP1 payload to write, or none
  const Bytes* icc = nullptr;   // a profile to write, or none
};

// Whether the JPEG of `picture` at `settings` has one component.
bool EncodesGrey(const Picture& picture, const EncodeSettings& settings);

// Writes the JPEG to the open file descriptor `fd` through a large buffer,
// reading the source's rows a strip at a time, in order; the EXIF data and
// the profile follow the JFIF header. A grey picture, or subsampling
// RIDARIV_SUBSAMPLING_GREY, gives a one-component JPEG. Returns RIDARIV_OK,
// RIDARIV_E_WRITE_DEST (the write failed, or the encoder did),
// RIDARIV_E_TOO_LARGE, RIDARIV_E_NO_MEMORY, or the source's error.
int EncodeJPEG(RowSource* source, const EncodeSettings& settings, int fd);

}  // namespace ridariv

#endif  // RIDARIV_JPEG_WRITER_H
