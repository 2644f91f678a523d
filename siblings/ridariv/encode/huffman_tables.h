// Optimised Huffman tables for a JPEG encoded in strips: the symbols of
// every strip counted from its coefficients, and one set of tables made
// from their sums by the procedure of the JPEG standard's Annex K.2, with
// its ties settled as libjpeg settles them, so that the tables, and the
// file, are those of libjpeg's own optimised encode of the whole image
// with the same restart interval.
#ifndef RIDARIV_HUFFMAN_TABLES_H
#define RIDARIV_HUFFMAN_TABLES_H

#include <cstdint>
#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jpeglib.h>

namespace ridariv {

// How often each symbol of each table is coded: the DC and AC tables 0
// (luma, or the grey component) and 1 (chroma).
struct SymbolCounts {
  std::int64_t dc[2][256];
  std::int64_t ac[2][256];

  void Add(const SymbolCounts& other);
};

// Adds the symbols of the blocks that `cinfo` has read with
// jpeg_read_coefficients (`coefficients`), coded as one restart interval:
// every DC prediction starts at zero. A block that an MCU holds past the
// image's edge is coded as libjpeg codes it: the DC value of the block
// before it, and no AC coefficient.
void CountSymbols(j_decompress_ptr cinfo, jvirt_barray_ptr* coefficients, SymbolCounts* counts);

// Fills `table` (bits and huffval) with the optimal code, of at most 16
// bits, for symbols coded `counts` times. False when the code would need
// more than 32 bits before the limiting, as libjpeg refuses too.
bool MakeOptimalTable(const std::int64_t counts[256], JHUFF_TBL* table);

}  // namespace ridariv

#endif  // RIDARIV_HUFFMAN_TABLES_H
