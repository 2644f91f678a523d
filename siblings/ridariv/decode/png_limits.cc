#include "ridariv/decode/png_limits.h"

#include "ridariv/ridariv.h"

namespace ridariv {

void LimitPngReading(png_structp png, std::size_t chunk_bytes, int chunks) {
  png_set_user_limits(png, RIDARIV_MAX_SIDE, RIDARIV_MAX_SIDE);
  png_set_chunk_malloc_max(png, chunk_bytes);
  // libpng counts down to 1 and keeps a chunk while it stays above.
  png_set_chunk_cache_max(png, static_cast<png_uint_32>(chunks) + 2);
}

void KeepOnlyPngChunks(png_structp png, const png_byte* wanted, int count) {
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  if (count > 0) png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, wanted, count);
}

}  // namespace ridariv
