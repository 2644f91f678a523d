// BMP files: OS/2 1.x (12-byte) and 2.x (16- and 64-byte) headers,
// BITMAPINFOHEADER (and the 52- and 56-byte variants), V4 and V5 headers;
// 1, 4 and 8 bits with a palette, 16 and 32 bits with BI_RGB or
// BI_BITFIELDS, 24 bits; RLE8 and RLE4; bottom-up or top-down. An alpha
// mask's transparency is composited over white. A V5 header's embedded ICC
// profile comes along.
#ifndef RIDARIV_BMP_READER_H
#define RIDARIV_BMP_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ridariv/io/source_file.h"
#include "ridariv/row_source.h"

namespace ridariv {

// Whether the bytes begin like a BMP file.
bool LooksLikeBMP(const std::uint8_t* data, std::size_t size);

// Reads the headers, masks, palette and profile of the BMP file; *source
// then reads its rows, by offset from `file` (which must outlive it). Every
// field is checked against the file's size before anything is read, and an
// RLE stream is run through once to find where each row begins. Returns
// RIDARIV_OK, RIDARIV_E_FORMAT, RIDARIV_E_TOO_LARGE, RIDARIV_E_OPEN_SOURCE
// or RIDARIV_E_NO_MEMORY.
int OpenBMP(const SourceFile& file, std::unique_ptr<RowSource>* source);

}  // namespace ridariv

#endif  // RIDARIV_BMP_READER_H
