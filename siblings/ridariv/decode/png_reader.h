// PNG files, decoded with libpng to 8-bit grey or RGB, a row at a time.
#ifndef RIDARIV_PNG_READER_H
#define RIDARIV_PNG_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ridariv/io/source_file.h"
#include "ridariv/row_source.h"

namespace ridariv {

bool LooksLikePNG(const std::uint8_t* data, std::size_t size);

// Reads the PNG file's chunks up to its image data; *source then decodes
// its rows in order: any bit depth and colour type; 16-bit samples are
// scaled to 8 bits, transparency is composited over white, a grey image
// (or one whose palette holds only greys) stays grey. An interlaced image
// is decoded whole at the first strip, as its passes spread every row over
// the file. The pHYs resolution in metres becomes the density, the iCCP
// profile comes along, and so does the metadata wherever it lies
// (png_metadata.h). Returns RIDARIV_OK, RIDARIV_E_FORMAT, RIDARIV_E_TOO_LARGE,
// RIDARIV_E_OPEN_SOURCE or RIDARIV_E_NO_MEMORY.
int OpenPNG(const SourceFile& file, std::unique_ptr<RowSource>* source);

}  // namespace ridariv

#endif  // RIDARIV_PNG_READER_H
