// A libjpeg destination into a ByteBuffer that grows as it fills.
#ifndef RIDARIV_MEMORY_DESTINATION_H
#define RIDARIV_MEMORY_DESTINATION_H

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jpeglib.h>

#include "ridariv/encode/byte_buffer.h"

namespace ridariv {

struct MemoryDestination {
  jpeg_destination_mgr pub;
  ByteBuffer* out;
};

// Points cinfo at `dest`, which writes into `out` from its start (its size
// is set when the compression finishes). Memory running out is libjpeg's
// JERR_OUT_OF_MEMORY.
void UseMemoryDestination(j_compress_ptr cinfo, MemoryDestination* dest, ByteBuffer* out);

}  // namespace ridariv

#endif  // RIDARIV_MEMORY_DESTINATION_H
