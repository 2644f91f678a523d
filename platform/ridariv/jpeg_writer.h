// Encoding a Picture as a JFIF JPEG with libjpeg-turbo, straight into a file.
#ifndef RIDARIV_JPEG_WRITER_H
#define RIDARIV_JPEG_WRITER_H

#include "picture.h"

namespace ridariv {

struct EncodeSettings {
  int quality = 75;                             // 1..100
  int subsampling = RIDARIV_SUBSAMPLING_420;    // RIDARIV_SUBSAMPLING_*
  bool progressive = false;
  bool optimize = false;
  Density density;
};

// Writes the JPEG to the open file descriptor `fd` through a large buffer,
// reading the picture's rows where they lie. A grey picture, or subsampling
// RIDARIV_SUBSAMPLING_GREY, gives a one-component JPEG. Returns RIDARIV_OK,
// RIDARIV_E_WRITE_DEST (the write failed, or the encoder did),
// RIDARIV_E_TOO_LARGE or RIDARIV_E_NO_MEMORY.
int EncodeJPEG(const Picture& picture, const EncodeSettings& settings, int fd);

}  // namespace ridariv

#endif  // RIDARIV_JPEG_WRITER_H
