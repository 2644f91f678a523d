// The two passes of an optimised JPEG encoded in strips, on the strips'
// own JPEGs (BandEncoder's standalone ones, with the standard tables):
// their symbols counted from their coefficients, then the strips encoded
// anew from the same coefficients with the tables made from all the counts.
// A thread's decompressor and compressor are kept from strip to strip.
#ifndef RIDARIV_BAND_TRANSCODER_H
#define RIDARIV_BAND_TRANSCODER_H

#include "ridariv/encode/band_encoder.h"
#include "ridariv/encode/huffman_tables.h"

namespace ridariv {

// The tables of an optimised JPEG: [0] luma (or grey), [1] chroma; a table
// no component uses is not `used` and stays the standard one.
struct HuffmanTables {
  JHUFF_TBL dc[2];
  JHUFF_TBL ac[2];
  bool dc_used[2];
  bool ac_used[2];
};

// The tables for `counts`; false when no code fits (see MakeOptimalTable).
bool MakeTables(const SymbolCounts& counts, HuffmanTables* tables);

class BandTranscoder {
 public:
  BandTranscoder(const Picture& picture, const EncodeSettings& settings);
  ~BandTranscoder();
  BandTranscoder(const BandTranscoder&) = delete;
  BandTranscoder& operator=(const BandTranscoder&) = delete;

  // Adds the symbols of a strip's JPEG to *counts.
  int Count(const ByteBuffer& jpeg, SymbolCounts* counts);

  // The rows [first, first + count), whose JPEG is `jpeg`, encoded anew
  // with `tables` into *out, marked (MarkBand); the first strip with the
  // file's headers and markers.
  int Transcode(int first, int count, const ByteBuffer& jpeg, const HuffmanTables& tables,
                EncodedBand* out);

  struct State;

 private:
  const Picture& picture_;
  const EncodeSettings& settings_;
  State* state_;
};

}  // namespace ridariv

#endif  // RIDARIV_BAND_TRANSCODER_H
