// JPEG files, decoded with libjpeg-turbo to 8-bit grey or RGB as they are
// encoded anew.
#ifndef RIDARIV_JPEG_READER_H
#define RIDARIV_JPEG_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ridariv/io/source_file.h"
#include "ridariv/row_source.h"

namespace ridariv {

bool LooksLikeJPEG(const std::uint8_t* data, std::size_t size);

// Reads the JPEG file's headers and starts decoding it; *source then gives
// its rows in order. The JFIF density comes along (or, where the JFIF
// header gives none, the EXIF resolution), and so do the EXIF data, the XMP
// (standard and extended), the Photoshop resources and the ICC profile. CMYK and YCCK pixels become
// RGB (see cmyk_to_rgb.h); their profile is used up in that, not carried. A file whose image data
// is cut short or damaged converts as libjpeg decodes it (the rows after the damage grey, or a
// later scan's refinement missing), unless the damage hides most of the image (see
// DamageHidesMostOfTheImage): then RIDARIV_E_FORMAT, from the first strip or from Open. Returns
// RIDARIV_OK, RIDARIV_E_FORMAT, RIDARIV_E_TOO_LARGE, RIDARIV_E_OPEN_SOURCE or RIDARIV_E_NO_MEMORY.
int OpenJPEG(const SourceFile& file, std::unique_ptr<RowSource>* source);

}  // namespace ridariv

#endif  // RIDARIV_JPEG_READER_H
