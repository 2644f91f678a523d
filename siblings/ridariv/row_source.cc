/*
 * Grows a strip's buffers when they are too small.
 */
#include "ridariv/row_source.h"

namespace ridariv {

std::uint8_t* Strip::Reserve(Buffer* buffer, std::size_t* size, std::size_t bytes) {
  if (*size < bytes || !*buffer) {
    buffer->reset();
    *size = 0;
    *buffer = Buffer::Allocate(bytes);
    // The size is already 0 here, matching the empty buffer.
    if (!*buffer) return nullptr;
    *size = bytes;
  }
  return buffer->get();
}

}  // namespace ridariv
