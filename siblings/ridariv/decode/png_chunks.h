// Where a PNG file's metadata chunks lie, wherever they are: before the
// image data or after it, where libpng would report them only once every
// row had been read, which is too late for the JPEG's header. Found from the
// chunk headers alone; the image data is skipped, not read.
#ifndef RIDARIV_PNG_CHUNKS_H
#define RIDARIV_PNG_CHUNKS_H

#include <cstdint>
#include <vector>

#include "ridariv/io/source_file.h"

namespace ridariv {

struct PngChunk {
  std::uint64_t offset = 0;                                          // of its length field
  std::uint32_t length = 0;                                          // of its data
  std::uint64_t size() const { return std::uint64_t(length) + 12; }  // length, type, CRC
};

struct PngChunks {
  PngChunk header;                // IHDR
  std::vector<PngChunk> palette;  // PLTE, where there is one
  // The first eXIf, and the text chunks (tEXt, zTXt, iTXt) whose keyword
  // names XMP or a raw profile, in file order: at most
  // kMaxPngMetadataChunks, each of at most kMaxPngMetadataBytes of data.
  std::vector<PngChunk> metadata;
};

// Walks the chunks of the PNG file from its signature to IEND, or to the
// first chunk header that is cut short or declares more than the file
// holds (the decoder tells such damage where it matters). Returns RIDARIV_OK,
// RIDARIV_E_OPEN_SOURCE or RIDARIV_E_NO_MEMORY.
int FindPngChunks(const SourceFile& file, PngChunks* chunks);

}  // namespace ridariv

#endif  // RIDARIV_PNG_CHUNKS_H
