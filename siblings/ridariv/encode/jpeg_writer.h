// Encoding a source's rows as a JFIF JPEG with libjpeg-turbo on the calling
// thread, a strip at a time, straight into a file.
#ifndef RIDARIV_JPEG_WRITER_H
#define RIDARIV_JPEG_WRITER_H

#include "ridariv/encode/jpeg_settings.h"
#include "ridariv/row_source.h"

namespace ridariv {

// Writes the JPEG to the open file descriptor `fd` through a large buffer,
// reading the source's rows a strip at a time, in order; the EXIF data and
// the profile follow the JFIF header. A grey picture, or subsampling
// RIDARIV_SUBSAMPLING_GREY, gives a one-component JPEG. Returns RIDARIV_OK,
// RIDARIV_E_WRITE_DEST (the write failed, or the encoder did),
// RIDARIV_E_TOO_LARGE, RIDARIV_E_NO_MEMORY, or the source's error.
int EncodeOnOneThread(RowSource* source, const EncodeSettings& settings, int fd);

}  // namespace ridariv

#endif  // RIDARIV_JPEG_WRITER_H
