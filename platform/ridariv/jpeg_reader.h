// JPEG files, decoded with libjpeg-turbo to 8-bit grey or RGB.
#ifndef RIDARIV_JPEG_READER_H
#define RIDARIV_JPEG_READER_H

#include <cstddef>
#include <cstdint>

#include "picture.h"

namespace ridariv {

bool LooksLikeJPEG(const std::uint8_t* data, std::size_t size);

// Decodes the JPEG file held in data[0, size) into picture->storage, with
// the JFIF density if the file has one. A cut-short or damaged file is an
// error, not a partly grey image. Returns RIDARIV_OK, RIDARIV_E_FORMAT,
// RIDARIV_E_TOO_LARGE or RIDARIV_E_NO_MEMORY.
int DecodeJPEG(const std::uint8_t* data, std::size_t size, Picture* picture);

}  // namespace ridariv

#endif  // RIDARIV_JPEG_READER_H
