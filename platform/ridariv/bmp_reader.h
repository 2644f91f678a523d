// BMP files: BITMAPINFOHEADER (and the 52- and 56-byte variants), V4 and V5
// headers; 1, 4 and 8 bits with a palette, 16 and 32 bits with BI_RGB or
// BI_BITFIELDS, 24 bits; bottom-up or top-down.
#ifndef RIDARIV_BMP_READER_H
#define RIDARIV_BMP_READER_H

#include <cstddef>
#include <cstdint>

#include "picture.h"

namespace ridariv {

// Whether the bytes begin like a BMP file.
bool LooksLikeBMP(const std::uint8_t* data, std::size_t size);

// Decodes the BMP file held in data[0, size). Every field is checked against
// `size` before anything is read. The common layouts (24-bit, 32-bit with
// 8-bit masks, 8-bit grey ramps) are not copied: *picture then points into
// `data`, which must outlive it. Returns RIDARIV_OK, RIDARIV_E_FORMAT,
// RIDARIV_E_TOO_LARGE or RIDARIV_E_NO_MEMORY.
int DecodeBMP(const std::uint8_t* data, std::size_t size, Picture* picture);

}  // namespace ridariv

#endif  // RIDARIV_BMP_READER_H
