/*
 * Decodes an uncompressed BMP held in memory into a Picture. ParseHeader checks the headers;
 * DecodeBMP then reads the masks or the palette and makes sure that the rows lie inside the data
 * before it touches a pixel. Rows already in a layout that Picture can describe stay where they
 * are, so the caller's data must outlive the picture's use. Other rows are converted into
 * picture->storage, top row first.
 */
#include "bmp_reader.h"

#include <array>
#include <cstring>
#include <vector>

namespace ridariv {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kBI_RGB = 0;
constexpr std::uint32_t kBI_BITFIELDS = 3;
constexpr std::uint32_t kBI_ALPHABITFIELDS = 6;

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }
std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// One colour channel of a 16- or 32-bit pixel: its mask, where the mask
// starts and the largest value it holds.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;

  // Scales the channel to 0..255, rounding to nearest: 16 in a five-bit channel gives (16 * 255 +
  // 15) / 31 = 132. The channel must come from a successful MakeChannel, since a max of zero would
  // divide by zero. The arithmetic is 64-bit because a wide mask's value times 255 can exceed 32
  // bits.
  std::uint8_t Expand(std::uint32_t pixel) const {
    std::uint64_t v = (pixel & mask) >> shift;
    if (max == 255) return static_cast<std::uint8_t>(v);
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// A mask must be one run of set bits inside the pixel.
bool MakeChannel(std::uint32_t mask, int bits, Channel* channel) {
  if (mask == 0) return false;
  // The test on bits comes first because shifting a 32-bit value by 32 is undefined.
  if (bits < 32 && (mask >> bits) != 0) return false;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  std::uint64_t run = std::uint64_t(mask) >> shift;
  // A run of ones plus one shares no bit with the run. The mask 0x03E0 shifts down to 31, and 31 &
  // 32 is 0; a mask with a gap, such as binary 101, gives 5 & 6 = 4 and is refused.
  if ((run & (run + 1)) != 0) return false;
  *channel = Channel{mask, shift, run};
  return true;
}

struct Header {
  std::uint32_t offset = 0;  // of the pixel rows
  std::uint32_t info_size = 0;
  std::int64_t width = 0;
  std::int64_t rows = 0;
  bool top_down = false;
  int bits = 0;
  std::uint32_t compression = 0;
  std::int32_t x_per_metre = 0;
  std::int32_t y_per_metre = 0;
  std::uint32_t colours_used = 0;
};

int ParseHeader(const std::uint8_t* data, std::size_t size, Header* h) {
  // The four extra bytes are the info header's size field, read below before the rest of that
  // header is known to be present.
  if (size < kFileHeaderSize + 4 || !LooksLikeBMP(data, size)) return RIDARIV_E_FORMAT;
  h->offset = U32(data + 10);
  h->info_size = U32(data + 14);
  // The smallest size accepted is 40, so once the whole header is known to fit, the fixed fields
  // read below, up to byte 36, are inside it.
  switch (h->info_size) {
    case 40: case 52: case 56: case 108: case 124: break;
    default: return RIDARIV_E_FORMAT;
  }
  if (kFileHeaderSize + h->info_size > size) return RIDARIV_E_FORMAT;
  const std::uint8_t* info = data + kFileHeaderSize;
  std::int32_t width = I32(info + 4), height = I32(info + 8);
  h->bits = U16(info + 14);
  h->compression = U32(info + 16);
  h->x_per_metre = I32(info + 24);
  h->y_per_metre = I32(info + 28);
  h->colours_used = U32(info + 32);
  if (U16(info + 12) != 1 || width <= 0 || height == 0) return RIDARIV_E_FORMAT;
  switch (h->bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return RIDARIV_E_FORMAT;
  }
  // RLE, embedded JPEG/PNG and the rest are refused.
  bool bitfields = h->compression == kBI_BITFIELDS || h->compression == kBI_ALPHABITFIELDS;
  // Uncompressed pixels may have any of the depths above, but masks make sense only for 16 and 32
  // bits.
  if (h->compression != kBI_RGB && !(bitfields && (h->bits == 16 || h->bits == 32)))
    return RIDARIV_E_FORMAT;
  h->width = width;
  h->top_down = height < 0;
  // Widened before the sign changes, because -2147483648 has no positive counterpart in 32 bits.
  h->rows = h->top_down ? -std::int64_t(height) : height;
  return CheckImageSize(static_cast<std::uint64_t>(h->width),
                        static_cast<std::uint64_t>(h->rows));
}

// The palette index of a 1-, 4- or 8-bit row at column x.
unsigned PaletteIndex(const std::uint8_t* row, std::int64_t x, int bits) {
  switch (bits) {
    // The leftmost pixel is in the highest bit: column 10 is bit 5 of byte 1. With 4 bits, even
    // columns take the high half of the byte.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    default: return row[x];
  }
}

}  // namespace

bool LooksLikeBMP(const std::uint8_t* data, std::size_t size) {
  return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

int DecodeBMP(const std::uint8_t* data, std::size_t size, Picture* picture) {
  Header h;
  if (int rc = ParseHeader(data, size, &h); rc != RIDARIV_OK) return rc;

  // The colour masks follow a 40-byte header and lie inside the larger ones;
  // either way they start right after the 40 bytes. The palette follows.
  std::uint64_t tables = kFileHeaderSize + h.info_size;
  Channel red, green, blue;
  if (h.compression != kBI_RGB) {
    // After a 40-byte header the masks take three words, or four with alpha, and push the tables'
    // end along. The larger headers already count them in info_size. The check that follows covers
    // the three reads in both cases.
    if (h.info_size == 40) tables += h.compression == kBI_ALPHABITFIELDS ? 16 : 12;
    if (tables > size) return RIDARIV_E_FORMAT;
    const std::uint8_t* masks = data + kFileHeaderSize + 40;
    std::uint32_t r = U32(masks), g = U32(masks + 4), b = U32(masks + 8);
    // Each channel needs a valid mask, and no two may share a bit.
    if (!MakeChannel(r, h.bits, &red) || !MakeChannel(g, h.bits, &green) ||
        !MakeChannel(b, h.bits, &blue) || (r & g) || (r & b) || (g & b))
      return RIDARIV_E_FORMAT;
  } else if (h.bits == 16) {
    // Without masks, a 16-bit pixel holds five bits per channel and its top bit is ignored.
    MakeChannel(0x7C00, 16, &red);
    MakeChannel(0x03E0, 16, &green);
    MakeChannel(0x001F, 16, &blue);
  } else if (h.bits == 32) {
    MakeChannel(0xFF0000, 32, &red);
    MakeChannel(0x00FF00, 32, &green);
    MakeChannel(0x0000FF, 32, &blue);
  }

  // Palette entries are B, G, R, reserved. An index past the last entry
  // reads as black.
  std::uint8_t palette[256][3];
  std::memset(palette, 0, sizeof palette);
  std::uint32_t entries = 0;
  bool grey = false, grey_ramp = false;
  if (h.bits <= 8) {
    std::uint32_t most = 1u << h.bits;
    // Zero stands for a full palette, for example 16 entries at 4 bits.
    entries = h.colours_used ? h.colours_used : most;
    if (entries > most) return RIDARIV_E_FORMAT;
    if (tables + 4ull * entries > size) return RIDARIV_E_FORMAT;
    grey = true;
    grey_ramp = entries == 256;
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = data + tables + 4 * i;
      palette[i][0] = e[2];
      palette[i][1] = e[1];
      palette[i][2] = e[0];
      // One coloured entry makes grey false for good. The ramp asks for more: 256 entries, with
      // entry i being the grey i, so that an index is already its own brightness and the rows need
      // no conversion.
      grey = grey && e[0] == e[1] && e[1] == e[2];
      grey_ramp = grey_ramp && grey && e[0] == i;
    }
    tables += 4ull * entries;
  }

  // Every row must lie inside the file; the last one may lack its padding.
  const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) * h.bits + 31) / 32 * 4;
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(h.width) * h.bits + 7) / 8;
  // The pixels may not start inside the headers, masks or palette; a gap after them is allowed.
  if (h.offset < tables) return RIDARIV_E_FORMAT;
  // Only the last stored row is counted without padding: two such rows at offset 54 need 54 + 16 +
  // 15 = 85 bytes.
  if (h.offset + stride * (h.rows - 1) + row_bytes > size) return RIDARIV_E_FORMAT;

  const int width = static_cast<int>(h.width), rows = static_cast<int>(h.rows);
  const std::uint8_t* pixels = data + h.offset;
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride);
  picture->width = width;
  picture->height = rows;
  picture->density = DensityFromPerMetre(h.x_per_metre, h.y_per_metre);
  // Source row y counted from the top.
  auto source_row = [&](int y) { return pixels + step * (h.top_down ? y : rows - 1 - y); };

  // These masks put blue, green and red in the first three bytes of the little-endian pixel, which
  // is the kBGRX order.
  bool plain_32 = h.bits == 32 && red.mask == 0xFF0000 && green.mask == 0xFF00 &&
                  blue.mask == 0xFF;
  if (h.bits == 24 || plain_32 || (h.bits == 8 && grey_ramp)) {
    picture->layout = h.bits == 24 ? Layout::kBGR : h.bits == 32 ? Layout::kBGRX : Layout::kGrey;
    picture->top_row = source_row(0);
    // A bottom-up file stores the top row last, so the step is negative and walks back towards the
    // start of the pixels.
    picture->row_step = h.top_down ? step : -step;
    return RIDARIV_OK;
  }

  // Above 8 bits grey is still false, so those pictures become RGB. A grey palette that is not the
  // ramp still needs each index looked up, but one byte per pixel is enough.
  picture->layout = grey ? Layout::kGrey : Layout::kRGB;
  const int channels = grey ? 1 : 3;
  const std::size_t out_stride = static_cast<std::size_t>(width) * channels;
  picture->storage = Buffer::Allocate(out_stride * rows);
  if (!picture->storage) return RIDARIV_E_NO_MEMORY;
  picture->top_row = picture->storage.get();
  picture->row_step = static_cast<std::ptrdiff_t>(out_stride);

  // Every 16-bit value's colour, worked out once.
  std::vector<std::array<std::uint8_t, 3>> colours16;
  if (h.bits == 16) {
    colours16.resize(65536);
    for (std::uint32_t p = 0; p < 65536; ++p)
      colours16[p] = {red.Expand(p), green.Expand(p), blue.Expand(p)};
  }

  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* in = source_row(y);
    std::uint8_t* out = picture->storage.get() + out_stride * y;
    if (h.bits <= 8) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* colour = palette[PaletteIndex(in, x, h.bits)];
        if (grey) {
          out[x] = colour[0];
        } else {
          std::memcpy(out + 3 * x, colour, 3);
        }
      }
    } else if (h.bits == 16) {
      for (int x = 0; x < width; ++x)
        std::memcpy(out + 3 * x, colours16[U16(in + 2 * x)].data(), 3);
    } else {
      // Only 32-bit pixels with other masks get here, as 24-bit and plain 32-bit ones returned
      // above. Their channels may lie anywhere and have any width, so each goes through Expand: a
      // ten-bit 1023 becomes 255.
      for (int x = 0; x < width; ++x) {
        std::uint32_t p = U32(in + 4 * x);
        out[3 * x] = red.Expand(p);
        out[3 * x + 1] = green.Expand(p);
        out[3 * x + 2] = blue.Expand(p);
      }
    }
  }
  return RIDARIV_OK;
}

}  // namespace ridariv
