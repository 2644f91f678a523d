#include "ridariv/encode/huffman_tables.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ridariv {
namespace {

// The natural (row by row) place of each coefficient in zigzag order.
constexpr int kNaturalOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The bits of |value|: the size category a coefficient is coded in.
int Category(int value) {
  const unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
  return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

// For each byte of a block's bits of non-zero coefficients in natural
// order, the same bits in zigzag order.
struct ZigzagBits {
  std::uint64_t of[8][256];
};

constexpr ZigzagBits MakeZigzagBits() {
  ZigzagBits bits{};
  int zigzag[64] = {};
  for (int k = 0; k < 64; ++k) zigzag[kNaturalOrder[k]] = k;
  for (int byte = 0; byte < 8; ++byte)
    for (int value = 0; value < 256; ++value)
      for (int bit = 0; bit < 8; ++bit)
        if (value >> bit & 1) bits.of[byte][value] |= std::uint64_t(1) << zigzag[8 * byte + bit];
  return bits;
}

constexpr ZigzagBits kZigzagBits = MakeZigzagBits();

// Bit i set for each non-zero coefficient i of the block, in natural order.
std::uint64_t NonZero(const JCOEF* block) {
  static_assert(sizeof(JCOEF) == 2, "coefficients of 16 bits");
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
    bits |= static_cast<std::uint64_t>(~_mm_movemask_epi8(zeros) & 0xFFFF) << i;
  }
#else
  for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(block[i] != 0) << i;
#endif
  return bits;
}

void CountBlock(const JCOEF* block, int* last_dc, std::int64_t* dc, std::int64_t* ac) {
  ++dc[Category(block[0] - *last_dc)];
  *last_dc = block[0];
  // Most coefficients are zero: the places of the others, as bits in zigzag
  // order, and only those visited.
  const std::uint64_t natural = NonZero(block) & ~std::uint64_t(1);  // not the DC
  std::uint64_t nonzero = 0;
  for (int byte = 0; byte < 8; ++byte)
    nonzero |= kZigzagBits.of[byte][(natural >> (8 * byte)) & 0xFF];
  int last = 0;
  while (nonzero) {
    const int k = __builtin_ctzll(nonzero);
    nonzero &= nonzero - 1;
    int run = k - last - 1;
    for (; run > 15; run -= 16) ++ac[0xF0];  // ZRL: sixteen zeros
    ++ac[(run << 4) + Category(block[kNaturalOrder[k]])];
    last = k;
  }
  if (last < 63) ++ac[0x00];  // EOB
}

// A block past the image's edge: a DC difference of zero, then EOB.
void CountEdgeBlock(std::int64_t* dc, std::int64_t* ac) {
  ++dc[0];
  ++ac[0x00];
}

}  // namespace

void SymbolCounts::Add(const SymbolCounts& other) {
  for (int t = 0; t < 2; ++t)
    for (int s = 0; s < 256; ++s) {
      dc[t][s] += other.dc[t][s];
      ac[t][s] += other.ac[t][s];
    }
}

void CountSymbols(j_decompress_ptr cinfo, jvirt_barray_ptr* coefficients, SymbolCounts* counts) {
  auto* common = reinterpret_cast<j_common_ptr>(cinfo);
  const int components = cinfo->num_components;
  int last_dc[MAX_COMPONENTS] = {};
  auto tables = [&](int ci, std::int64_t** dc, std::int64_t** ac) {
    const jpeg_component_info* c = &cinfo->comp_info[ci];
    *dc = counts->dc[c->dc_tbl_no & 1];
    *ac = counts->ac[c->ac_tbl_no & 1];
  };
  if (components == 1) {
    // One component is coded alone: its blocks row by row, none past the
    // edge.
    const jpeg_component_info* c = &cinfo->comp_info[0];
    std::int64_t *dc, *ac;
    tables(0, &dc, &ac);
    for (JDIMENSION row = 0; row < c->height_in_blocks; ++row) {
      JBLOCKARRAY blocks = cinfo->mem->access_virt_barray(common, coefficients[0], row, 1, FALSE);
      for (JDIMENSION col = 0; col < c->width_in_blocks; ++col)
        CountBlock(blocks[0][col], &last_dc[0], dc, ac);
    }
    return;
  }
  // Several are interleaved: each MCU holds h x v blocks of each.
  const int max_h = cinfo->max_h_samp_factor, max_v = cinfo->max_v_samp_factor;
  const JDIMENSION across = (cinfo->image_width + 8 * max_h - 1) / (8 * max_h);
  const JDIMENSION down = (cinfo->image_height + 8 * max_v - 1) / (8 * max_v);
  for (JDIMENSION mcu_row = 0; mcu_row < down; ++mcu_row) {
    JBLOCKARRAY rows[MAX_COMPONENTS];
    for (int ci = 0; ci < components; ++ci) {
      const JDIMENSION v = static_cast<JDIMENSION>(cinfo->comp_info[ci].v_samp_factor);
      rows[ci] = cinfo->mem->access_virt_barray(common, coefficients[ci], mcu_row * v, v, FALSE);
    }
    for (JDIMENSION mcu = 0; mcu < across; ++mcu) {
      for (int ci = 0; ci < components; ++ci) {
        const jpeg_component_info* c = &cinfo->comp_info[ci];
        std::int64_t *dc, *ac;
        tables(ci, &dc, &ac);
        for (int y = 0; y < c->v_samp_factor; ++y) {
          const JDIMENSION row = mcu_row * c->v_samp_factor + y;
          for (int x = 0; x < c->h_samp_factor; ++x) {
            const JDIMENSION col = mcu * c->h_samp_factor + x;
            if (row < c->height_in_blocks && col < c->width_in_blocks) {
              CountBlock(rows[ci][y][col], &last_dc[ci], dc, ac);
            } else {
              CountEdgeBlock(dc, ac);
            }
          }
        }
      }
    }
  }
}

bool MakeOptimalTable(const std::int64_t counts[256], JHUFF_TBL* table) {
  constexpr int kLongest = 32;
  // Symbol 256 takes part with a count of one, so that no real symbol is
  // given the code of all one-bits; it is left out again at the end.
  std::int64_t freq[257];
  std::copy(counts, counts + 256, freq);
  freq[256] = 1;
  int length[257] = {};
  int next[257];  // the next symbol in the same subtree, or -1
  std::fill(next, next + 257, -1);

  for (;;) {
    // The two least frequent subtrees; of equal ones, the larger symbol.
    int first = -1, second = -1;
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && freq[i] <= least) {
        least = freq[i];
        first = i;
      }
    least = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && freq[i] <= least && i != first) {
        least = freq[i];
        second = i;
      }
    if (second < 0) break;
    // Merged: every symbol of both gets one bit longer.
    freq[first] += freq[second];
    freq[second] = 0;
    int s = first;
    ++length[s];
    for (; next[s] >= 0; ++length[s]) s = next[s];
    next[s] = second;
    s = second;
    ++length[s];
    for (; next[s] >= 0; ++length[s]) s = next[s];
  }

  int bits[kLongest + 1] = {};
  for (int i = 0; i <= 256; ++i) {
    if (length[i] > kLongest) return false;
    if (length[i]) ++bits[length[i]];
  }
  // Codes longer than 16 bits are not allowed: take the symbols of the
  // longest length two at a time, one to the length above, and make a
  // shorter code a prefix for the other two.
  int i = kLongest;
  for (; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      ++bits[i - 1];
      bits[j + 1] += 2;
      --bits[j];
    }
  }
  while (bits[i] == 0) --i;
  --bits[i];  // symbol 256's code

  std::memset(table->bits, 0, sizeof table->bits);
  for (int n = 1; n <= 16; ++n) table->bits[n] = static_cast<UINT8>(bits[n]);
  // The symbols in order of their lengths before the limiting.
  int p = 0;
  for (int n = 1; n <= kLongest; ++n)
    for (int s = 0; s <= 255; ++s)
      if (length[s] == n) table->huffval[p++] = static_cast<UINT8>(s);
  table->sent_table = FALSE;
  return true;
}

}  // namespace ridariv
