#include "ridariv/decode/bmp_rle.h"

#include <algorithm>

#include "ridariv/ridariv.h"

namespace ridariv {

int RunRle(const RleImage& h, ByteStream* in, RleEntry at, std::int64_t row, std::int64_t stop,
           std::uint8_t* out, std::vector<RleEntry>* entries) {
  const bool four = h.four_bits;
  const std::int64_t width = h.width;
  std::int64_t y = row, x = at.x;
  in->Seek(at.offset);
  auto put = [&](std::int64_t column, unsigned index) {
    if (out && column < width) out[(y - row) * width + column] = static_cast<std::uint8_t>(index);
  };
  auto enter = [&] {
    if (entries && y < h.rows) (*entries)[y] = RleEntry{in->position(), x, true};
  };
  auto cut_short = [&] { return in->failed() ? RIDARIV_E_OPEN_SOURCE : RIDARIV_E_FORMAT; };
  while (y < stop) {
    std::uint8_t count = 0, code = 0;
    if (!in->Next(&count) || !in->Next(&code)) return cut_short();
    if (count > 0) {  // a run of one value, or of two alternating ones
      for (unsigned i = 0; i < count && x + i < width; ++i)
        put(x + i, four ? (i & 1 ? code & 15u : code >> 4) : code);
      x = std::min<std::int64_t>(x + count, width);
      continue;
    }
    switch (code) {
      case 0:  // end of line
        ++y;
        x = 0;
        enter();
        break;
      case 1:  // end of bitmap: the rest keeps the first palette colour
        return RIDARIV_OK;
      case 2: {  // delta: the pixels skipped keep the first palette colour
        std::uint8_t right = 0, up = 0;
        if (!in->Next(&right) || !in->Next(&up)) return cut_short();
        x = std::min<std::int64_t>(x + right, width);
        if (up > 0) {
          y += up;
          enter();
        }
        break;
      }
      default: {  // `code` pixels as they are, padded to a 16-bit word
        const unsigned bytes = four ? (code + 1u) / 2 : code;
        for (unsigned b = 0; b < bytes; ++b) {
          std::uint8_t v = 0;
          if (!in->Next(&v)) return cut_short();
          if (four) {
            put(x + 2L * b, v >> 4);
            if (2 * b + 1 < code) put(x + 2L * b + 1, v & 15u);
          } else {
            put(x + b, v);
          }
        }
        if (bytes & 1) {
          std::uint8_t pad = 0;
          if (!in->Next(&pad) && in->failed()) return RIDARIV_E_OPEN_SOURCE;
        }
        x = std::min<std::int64_t>(x + code, width);
        break;
      }
    }
  }
  return RIDARIV_OK;
}

}  // namespace ridariv
