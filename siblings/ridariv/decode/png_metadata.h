// A PNG file's metadata chunks, wherever png_chunks.h found them, read with
// libpng: it checks each chunk's CRC and decompresses its text within the
// limits of png_limits.h. A chunk libpng cannot read is left out.
#ifndef RIDARIV_PNG_METADATA_H
#define RIDARIV_PNG_METADATA_H

#include "ridariv/decode/png_chunks.h"
#include "ridariv/io/source_file.h"
#include "ridariv/picture.h"

namespace ridariv {

// Reads the metadata chunks, and sets in *picture what the JPEG carries of
// them: `exif` from the eXIf chunk, or else a raw "exif" or "APP1" profile;
// `xmp` from the iTXt chunk "XML:com.adobe.xmp", or else a raw "xmp"
// profile; `photoshop` from a raw "8bim" profile, or else a raw "iptc" one
// as the IPTC resource. Returns RIDARIV_OK (also when libpng finds the
// chunks damaged: what it read of them is kept), RIDARIV_E_OPEN_SOURCE or
// RIDARIV_E_NO_MEMORY.
int ReadPngMetadata(const SourceFile& file, const PngChunks& chunks, Picture* picture);

}  // namespace ridariv

#endif  // RIDARIV_PNG_METADATA_H
