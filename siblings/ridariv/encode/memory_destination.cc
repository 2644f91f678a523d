/*
 * Lets libjpeg write into a ByteBuffer through the three destination callbacks. Init empties the
 * buffer and offers its whole capacity, Grow doubles it when full, and Term records the final
 * size; until Term runs, the buffer's size stays 0.
 */
#include "ridariv/encode/memory_destination.h"

#include <jerror.h>

namespace ridariv {
namespace {

constexpr std::size_t kFirstSize = std::size_t(64) << 10;

MemoryDestination* Of(j_compress_ptr cinfo) {
  return reinterpret_cast<MemoryDestination*>(cinfo->dest);
}

void Init(j_compress_ptr cinfo) {
  MemoryDestination* dest = Of(cinfo);
  if (!dest->out->Reserve(kFirstSize)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  dest->out->set_size(0);
  dest->pub.next_output_byte = dest->out->data();
  dest->pub.free_in_buffer = dest->out->capacity();
}

// Called when the whole buffer is full.
boolean Grow(j_compress_ptr cinfo) {
  MemoryDestination* dest = Of(cinfo);
  // A full buffer means all its capacity is used: at 65,536 bytes, 131,072 are asked for and
  // writing resumes at offset 65,536.
  const std::size_t used = dest->out->capacity();
  if (!dest->out->Reserve(2 * used)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  dest->pub.next_output_byte = dest->out->data() + used;
  dest->pub.free_in_buffer = dest->out->capacity() - used;
  return TRUE;
}

void Term(j_compress_ptr cinfo) {
  MemoryDestination* dest = Of(cinfo);
  // The unused tail is taken off the capacity, which leaves the bytes written.
  dest->out->set_size(dest->out->capacity() - dest->pub.free_in_buffer);
}

}  // namespace

void UseMemoryDestination(j_compress_ptr cinfo, MemoryDestination* dest, ByteBuffer* out) {
  dest->pub.init_destination = Init;
  dest->pub.empty_output_buffer = Grow;
  dest->pub.term_destination = Term;
  dest->out = out;
  cinfo->dest = &dest->pub;
}

}  // namespace ridariv
