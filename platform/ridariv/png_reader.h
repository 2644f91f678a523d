// PNG files, decoded with libpng to 8-bit grey or RGB.
#ifndef RIDARIV_PNG_READER_H
#define RIDARIV_PNG_READER_H

#include <cstddef>
#include <cstdint>

#include "picture.h"

namespace ridariv {

bool LooksLikePNG(const std::uint8_t* data, std::size_t size);

// Decodes the PNG file held in data[0, size) into picture->storage: any bit
// depth and colour type, interlaced or not; 16-bit samples are scaled to 8
// bits, transparency is composited over white, a grey image (or one whose
// palette holds only greys) stays grey. The pHYs resolution in metres
// becomes the density. Returns RIDARIV_OK, RIDARIV_E_FORMAT,
// RIDARIV_E_TOO_LARGE or RIDARIV_E_NO_MEMORY.
int DecodePNG(const std::uint8_t* data, std::size_t size, Picture* picture);

}  // namespace ridariv

#endif  // RIDARIV_PNG_READER_H
