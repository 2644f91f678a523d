// What reading a PNG may cost in memory, whatever its chunks declare.
//
// libpng allocates an ancillary chunk's declared length before it reads it,
// and by default keeps a thousand text chunks. Each reader here hands libpng
// only the chunks it uses (png_set_keep_unknown_chunks: the others are
// skipped unread), and bounds what those may allocate: a chunk, or the text
// it decompresses to, of more than the bound is skipped, not fatal.
#ifndef RIDARIV_PNG_LIMITS_H
#define RIDARIV_PNG_LIMITS_H

#include <png.h>

#include <cstddef>

namespace ridariv {

// The decoder's chunks: a colour profile (iCCP, decompressed) up to this.
constexpr std::size_t kMaxPngProfileBytes = std::size_t(8) << 20;

// The metadata's chunks (eXIf, and the text chunks that hold XMP or a raw
// profile): each up to this, compressed or decompressed, and this many.
constexpr std::size_t kMaxPngMetadataBytes = std::size_t(1) << 20;
constexpr int kMaxPngMetadataChunks = 16;

// Sets libpng's limits on `png`: its sides, `chunk_bytes` for a chunk's
// allocation and decompression, and `chunks` chunks kept.
void LimitPngReading(png_structp png, std::size_t chunk_bytes, int chunks);

// Skips every chunk but IHDR, PLTE, tRNS, IDAT and IEND, and the `count`
// chunks named in `wanted` (4 letters and a NUL each).
void KeepOnlyPngChunks(png_structp png, const png_byte* wanted, int count);

}  // namespace ridariv

#endif  // RIDARIV_PNG_LIMITS_H
