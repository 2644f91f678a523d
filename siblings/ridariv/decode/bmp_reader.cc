#include "ridariv/decode/bmp_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ridariv/decode/bmp_rle.h"
#include "ridariv/decode/byte_stream.h"
#include "ridariv/decode/over_white.h"
#include "ridariv/metadata/icc_profile.h"

namespace ridariv {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kLargestInfoHeader = 124;
constexpr std::uint32_t kBI_RGB = 0;
constexpr std::uint32_t kBI_RLE8 = 1;
constexpr std::uint32_t kBI_RLE4 = 2;
constexpr std::uint32_t kBI_BITFIELDS = 3;
constexpr std::uint32_t kBI_ALPHABITFIELDS = 6;
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// One colour channel of a 16- or 32-bit pixel: its mask, where the mask
// starts and the largest value it holds.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;

  std::uint8_t Expand(std::uint32_t pixel) const {
    std::uint64_t v = (pixel & mask) >> shift;
    if (max == 255) return static_cast<std::uint8_t>(v);
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// A mask must be one run of set bits inside the pixel.
bool MakeChannel(std::uint32_t mask, int bits, Channel* channel) {
  if (mask == 0) return false;
  if (bits < 32 && (mask >> bits) != 0) return false;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  std::uint64_t run = std::uint64_t(mask) >> shift;
  if ((run & (run + 1)) != 0) return false;
  *channel = Channel{mask, shift, run};
  return true;
}

// The info headers a BMP file may carry, told apart by their size, and what
// each one holds.
struct HeaderKind {
  std::uint32_t size;
  // OS/2 1.x (BITMAPCOREHEADER): 16-bit sizes, 3-byte palette entries.
  bool core;
  // OS/2: no 16- or 32-bit pixels and no bit fields (its compression codes
  // mean other things).
  bool os2;
  // The compression, density and palette count at bytes 16 to 35.
  bool fields;
  // The colour masks inside the header, right after its first 40 bytes: 12
  // bytes (red, green, blue), 16 (and alpha), or 0, where a 40-byte header's
  // follow it.
  int masks_inside;
  // The header may point to an embedded ICC profile (V5).
  bool profile;
};

constexpr HeaderKind kHeaderKinds[] = {
    {12, true, true, false, 0, false},     // OS/2 1.x
    {16, false, true, false, 0, false},    // OS/2 2.x, cut to its first fields
    {40, false, false, true, 0, false},    // BITMAPINFOHEADER
    {52, false, false, true, 12, false},   // BITMAPV2INFOHEADER
    {56, false, false, true, 16, false},   // BITMAPV3INFOHEADER
    {64, false, true, true, 0, false},     // OS/2 2.x
    {108, false, false, true, 16, false},  // BITMAPV4HEADER
    {124, false, false, true, 16, true},   // BITMAPV5HEADER
};
static_assert(kHeaderKinds[sizeof kHeaderKinds / sizeof kHeaderKinds[0] - 1].size ==
                  kLargestInfoHeader,
              "the largest header fits the buffer read into");

// The kind of an info header of `size` bytes; null for a size no BMP
// writer uses.
const HeaderKind* FindHeaderKind(std::uint32_t size) {
  for (const HeaderKind& kind : kHeaderKinds)
    if (kind.size == size) return &kind;
  return nullptr;
}

struct Header {
  const HeaderKind* kind = nullptr;
  std::uint32_t offset = 0;  // of the pixel rows
  std::int64_t width = 0;
  std::int64_t rows = 0;
  bool top_down = false;
  int bits = 0;
  std::uint32_t compression = 0;
  std::int32_t x_per_metre = 0;
  std::int32_t y_per_metre = 0;
  std::uint32_t colours_used = 0;

  int palette_entry() const { return kind->core ? 3 : 4; }  // bytes
  bool bitfields() const {
    return compression == kBI_BITFIELDS || compression == kBI_ALPHABITFIELDS;
  }
  bool rle() const { return compression == kBI_RLE8 || compression == kBI_RLE4; }
};

// `info` holds the info header, h->kind->size bytes.
int ParseHeader(const std::uint8_t* file_header, const std::uint8_t* info, Header* h) {
  const HeaderKind& kind = *h->kind;
  h->offset = U32(file_header + 10);
  std::int64_t width = 0, height = 0;
  int planes = 0;
  if (kind.core) {
    width = U16(info + 4);
    height = U16(info + 6);
    planes = U16(info + 8);
    h->bits = U16(info + 10);
  } else {
    width = I32(info + 4);
    height = I32(info + 8);
    planes = U16(info + 12);
    h->bits = U16(info + 14);
  }
  if (kind.fields) {
    h->compression = U32(info + 16);
    h->x_per_metre = I32(info + 24);
    h->y_per_metre = I32(info + 28);
    h->colours_used = U32(info + 32);
  }
  if (planes != 1 || width <= 0 || height == 0) return RIDARIV_E_FORMAT;
  switch (h->bits) {
    case 1:
    case 4:
    case 8:
    case 24:
      break;
    case 16:
    case 32:
      if (!kind.os2) break;
      return RIDARIV_E_FORMAT;
    default:
      return RIDARIV_E_FORMAT;
  }
  // Embedded JPEG/PNG, OS/2 Huffman and RLE24 are refused.
  const bool bitfields = !kind.os2 && h->bitfields();
  const bool rle =
      (h->compression == kBI_RLE8 && h->bits == 8) || (h->compression == kBI_RLE4 && h->bits == 4);
  if (h->compression != kBI_RGB && !rle && !(bitfields && (h->bits == 16 || h->bits == 32)))
    return RIDARIV_E_FORMAT;
  h->width = width;
  h->top_down = height < 0;
  h->rows = h->top_down ? -height : height;
  return CheckImageSize(static_cast<std::uint64_t>(h->width), static_cast<std::uint64_t>(h->rows));
}

// The palette index of a 1-, 4- or 8-bit row at column x.
unsigned PaletteIndex(const std::uint8_t* row, std::int64_t x, int bits) {
  switch (bits) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
      return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    default:
      return row[x];
  }
}

// What turns stored values into colours.
struct Colours {
  // Palette entries as R, G, B. An index past the last entry reads as
  // black.
  std::uint8_t palette[256][3] = {};
  bool grey = false;       // every entry is a grey
  bool grey_ramp = false;  // 256 entries, entry i grey level i
  Channel red, green, blue;
  Channel alpha;  // of a 16- or 32-bit pixel, when `transparent`
  bool transparent = false;
  std::vector<std::array<std::uint8_t, 3>> colours16;  // every 16-bit value's

  // A 16- or 32-bit pixel's colour, over white where it is transparent.
  std::array<std::uint8_t, 3> Colour(std::uint32_t pixel) const {
    std::array<std::uint8_t, 3> rgb = {red.Expand(pixel), green.Expand(pixel), blue.Expand(pixel)};
    if (transparent) {
      const unsigned a = alpha.Expand(pixel);
      for (std::uint8_t& v : rgb) v = OverWhite(v, a);
    }
    return rgb;
  }
};

// The decoded pixels of one row from its stored values.
void ConvertRow(const Header& h, const Colours& c, const std::uint8_t* in, std::uint8_t* out) {
  const std::int64_t width = h.width;
  if (h.bits <= 8) {
    for (std::int64_t x = 0; x < width; ++x) {
      const std::uint8_t* colour = c.palette[PaletteIndex(in, x, h.bits)];
      if (c.grey) {
        out[x] = colour[0];
      } else {
        std::memcpy(out + 3 * x, colour, 3);
      }
    }
  } else if (h.bits == 16) {
    for (std::int64_t x = 0; x < width; ++x)
      std::memcpy(out + 3 * x, c.colours16[U16(in + 2 * x)].data(), 3);
  } else {
    for (std::int64_t x = 0; x < width; ++x)
      std::memcpy(out + 3 * x, c.Colour(U32(in + 4 * x)).data(), 3);
  }
}

// Rows stored as they are. A strip is one read of consecutive stored rows;
// the common layouts (24-bit, 32-bit with 8-bit masks, 8-bit grey ramps)
// are then encoded from the bytes read, the others converted.
class PlainRows : public RowSource {
 public:
  PlainRows(const SourceFile& file, const Header& h, std::unique_ptr<Colours> colours, bool direct)
      : file_(file), h_(h), colours_(std::move(colours)), direct_(direct) {
    stride_ = (static_cast<std::uint64_t>(h.width) * h.bits + 31) / 32 * 4;
    row_bytes_ = (static_cast<std::uint64_t>(h.width) * h.bits + 7) / 8;
  }

  bool random_access() const override { return true; }

  int ReadStrip(int first, int count, Strip* strip) override {
    const std::int64_t lowest = h_.top_down ? first : h_.rows - first - count;
    std::uint8_t* raw = strip->Raw(static_cast<std::size_t>(stride_ * count));
    if (!raw) return RIDARIV_E_NO_MEMORY;
    // The last stored row may lack its padding.
    const std::uint64_t bytes = stride_ * (count - 1) + row_bytes_;
    if (int rc = file_.Read(h_.offset + stride_ * lowest, raw, bytes); rc != RIDARIV_OK) return rc;
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride_);
    const std::uint8_t* top = h_.top_down ? raw : raw + step * (count - 1);
    if (direct_) {
      strip->Point(top, h_.top_down ? step : -step);
      return RIDARIV_OK;
    }
    const std::size_t out_stride =
        static_cast<std::size_t>(h_.width) * BytesPerPixel(picture_.layout);
    std::uint8_t* out = strip->Pixels(out_stride * count);
    if (!out) return RIDARIV_E_NO_MEMORY;
    for (int i = 0; i < count; ++i)
      ConvertRow(h_, *colours_, top + (h_.top_down ? step : -step) * i, out + out_stride * i);
    strip->Point(out, static_cast<std::ptrdiff_t>(out_stride));
    return RIDARIV_OK;
  }

  Picture* mutable_picture() { return &picture_; }

 private:
  const SourceFile& file_;
  const Header h_;
  const std::unique_ptr<Colours> colours_;
  const bool direct_;
  std::uint64_t stride_ = 0;
  std::uint64_t row_bytes_ = 0;
};

// RLE8 and RLE4 rows. A strip is decoded from the codes of its lowest
// stored row that the codes reach, found when the file was opened.
class RleRows : public RowSource {
 public:
  RleRows(const SourceFile& file, const Header& h, std::unique_ptr<Colours> colours)
      : file_(file), h_(h), colours_(std::move(colours)) {}

  // Runs the whole stream once; a stream cut short is a damaged file.
  int Index() {
    entries_.resize(static_cast<std::size_t>(h_.rows));
    entries_[0] = RleEntry{h_.offset, 0, true};
    ByteStream in(file_, h_.offset, file_.size());
    if (!in.Allocate()) return RIDARIV_E_NO_MEMORY;
    return RunRle(Geometry(), &in, entries_[0], 0, h_.rows, nullptr, &entries_);
  }

  int ReadStrip(int first, int count, Strip* strip) override {
    const std::size_t width = static_cast<std::size_t>(h_.width);
    const std::int64_t lowest = h_.top_down ? first : h_.rows - first - count;
    std::uint8_t* indices = strip->Raw(width * count);
    if (!indices) return RIDARIV_E_NO_MEMORY;
    std::memset(indices, 0, width * count);
    for (std::int64_t r = lowest; r < lowest + count; ++r) {
      if (!entries_[r].reached) continue;
      ByteStream in(file_, h_.offset, file_.size());
      if (!in.Allocate()) return RIDARIV_E_NO_MEMORY;
      int rc = RunRle(Geometry(), &in, entries_[r], r, lowest + count,
                      indices + (r - lowest) * static_cast<std::int64_t>(width), nullptr);
      if (rc != RIDARIV_OK) return rc;
      break;
    }
    const int channels = BytesPerPixel(picture_.layout);
    const std::size_t out_stride = width * channels;
    std::uint8_t* out = strip->Pixels(out_stride * count);
    if (!out) return RIDARIV_E_NO_MEMORY;
    for (int i = 0; i < count; ++i) {
      const std::int64_t stored = h_.top_down ? first + i : h_.rows - 1 - (first + i);
      const std::uint8_t* in = indices + (stored - lowest) * static_cast<std::int64_t>(width);
      std::uint8_t* row = out + out_stride * i;
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* colour = colours_->palette[in[x]];
        if (channels == 1) {
          row[x] = colour[0];
        } else {
          std::memcpy(row + 3 * x, colour, 3);
        }
      }
    }
    strip->Point(out, static_cast<std::ptrdiff_t>(out_stride));
    return RIDARIV_OK;
  }

  Picture* mutable_picture() { return &picture_; }

 private:
  RleImage Geometry() const { return RleImage{h_.compression == kBI_RLE4, h_.width, h_.rows}; }

  const SourceFile& file_;
  const Header h_;
  const std::unique_ptr<Colours> colours_;
  std::vector<RleEntry> entries_;
};

// The embedded profile a V5 header points to, when it lies inside the file;
// a profile that does not is left out, the picture still converts.
int ReadProfile(const SourceFile& file, const std::uint8_t* info, Bytes* icc) {
  if (U32(info + 56) != kProfileEmbedded) return RIDARIV_OK;
  const std::uint64_t at = kFileHeaderSize + std::uint64_t(U32(info + 112));
  const std::uint64_t size = U32(info + 116);
  if (size < kMinProfileBytes || size > kMaxProfileBytes || at > file.size() ||
      size > file.size() - at)
    return RIDARIV_OK;
  icc->resize(static_cast<std::size_t>(size));
  if (int rc = file.Read(at, icc->data(), icc->size()); rc != RIDARIV_OK) return rc;
  if (!LooksLikeProfile(*icc)) icc->clear();
  return RIDARIV_OK;
}

// Leaves *transparent alone when some pixel's alpha is above zero, and
// clears it when none is: writers that do not mean transparency fill the
// channel with zeros, and browsers show such an image opaque, as the JPEG
// then does. The rows are read until a pixel with some alpha turns up, the
// first one in nearly every file with transparency.
int FindAnyAlpha(const SourceFile& file, const Header& h, const Channel& alpha, bool* transparent) {
  const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) * h.bits + 31) / 32 * 4;
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(h.width) * h.bits + 7) / 8;
  const std::int64_t rows_a_read = std::max<std::int64_t>(1, (std::int64_t(1) << 20) / stride);
  Buffer rows = Buffer::Allocate(static_cast<std::size_t>(stride * rows_a_read));
  if (!rows) return RIDARIV_E_NO_MEMORY;
  for (std::int64_t first = 0; first < h.rows; first += rows_a_read) {
    const std::int64_t count = std::min(rows_a_read, h.rows - first);
    const std::uint64_t bytes = stride * (count - 1) + row_bytes;
    if (int rc = file.Read(h.offset + stride * first, rows.get(), bytes); rc != RIDARIV_OK)
      return rc;
    for (std::int64_t r = 0; r < count; ++r) {
      const std::uint8_t* row = rows.get() + stride * r;
      for (std::int64_t x = 0; x < h.width; ++x) {
        const std::uint32_t pixel = h.bits == 16 ? U16(row + 2 * x) : U32(row + 4 * x);
        if (pixel & alpha.mask) return RIDARIV_OK;
      }
    }
  }
  *transparent = false;
  return RIDARIV_OK;
}

// Reads the file header and the info header into `head` (room for the
// largest) and parses them.
int ReadHeaders(const SourceFile& file, std::uint8_t* head, Header* h) {
  const std::uint64_t size = file.size();
  if (size < kFileHeaderSize + 4) return RIDARIV_E_FORMAT;
  if (int rc = file.Read(0, head, kFileHeaderSize + 4); rc != RIDARIV_OK) return rc;
  if (!LooksLikeBMP(head, size)) return RIDARIV_E_FORMAT;
  h->kind = FindHeaderKind(U32(head + kFileHeaderSize));
  if (!h->kind) return RIDARIV_E_FORMAT;
  if (kFileHeaderSize + h->kind->size > size) return RIDARIV_E_FORMAT;
  if (int rc = file.Read(kFileHeaderSize, head + kFileHeaderSize, h->kind->size); rc != RIDARIV_OK)
    return rc;
  return ParseHeader(head, head + kFileHeaderSize, h);
}

// The channels of 16- and 32-bit pixels: from the file's masks with bit
// fields, which start right after the first 40 bytes of the info header,
// inside it or after it (then `tables`, where the palette would start, moves
// past them); otherwise the fixed ones of 5-5-5 and 8-8-8.
int ReadMasks(const SourceFile& file, const Header& h, std::uint64_t* tables, Colours* colours) {
  if (h.bitfields()) {
    const bool alpha_mask = h.kind->masks_inside == 16 || h.compression == kBI_ALPHABITFIELDS;
    if (h.kind->masks_inside == 0) *tables += alpha_mask ? 16 : 12;
    if (*tables > file.size()) return RIDARIV_E_FORMAT;
    std::uint8_t masks[16] = {};
    if (int rc = file.Read(kFileHeaderSize + 40, masks, alpha_mask ? 16 : 12); rc != RIDARIV_OK)
      return rc;
    std::uint32_t r = U32(masks), g = U32(masks + 4), b = U32(masks + 8), a = U32(masks + 12);
    if (!MakeChannel(r, h.bits, &colours->red) || !MakeChannel(g, h.bits, &colours->green) ||
        !MakeChannel(b, h.bits, &colours->blue) || (r & g) || (r & b) || (g & b))
      return RIDARIV_E_FORMAT;
    // An alpha mask that is no channel of its own was never meant: the
    // pixels convert as before, opaque.
    colours->transparent = (a & (r | g | b)) == 0 && MakeChannel(a, h.bits, &colours->alpha);
  } else if (h.bits == 16) {
    MakeChannel(0x7C00, 16, &colours->red);
    MakeChannel(0x03E0, 16, &colours->green);
    MakeChannel(0x001F, 16, &colours->blue);
  } else if (h.bits == 32) {
    MakeChannel(0xFF0000, 32, &colours->red);
    MakeChannel(0x00FF00, 32, &colours->green);
    MakeChannel(0x0000FF, 32, &colours->blue);
  }
  return RIDARIV_OK;
}

// The palette of 1-, 4- and 8-bit pixels, at `tables`, which moves past it.
int ReadPalette(const SourceFile& file, const Header& h, std::uint64_t* tables, Colours* colours) {
  const std::uint32_t most = 1u << h.bits;
  std::uint32_t entries = h.colours_used ? h.colours_used : most;
  if (entries > most) return RIDARIV_E_FORMAT;
  // An OS/2 1.x palette has no count: it is full, or as long as the pixel
  // offset leaves room for.
  const int entry = h.palette_entry();
  if (h.kind->core && h.offset >= *tables)
    entries =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(entries, (h.offset - *tables) / 3));
  if (entries == 0 || *tables + std::uint64_t(entry) * entries > file.size())
    return RIDARIV_E_FORMAT;
  std::uint8_t stored[256 * 4];
  if (int rc = file.Read(*tables, stored, std::size_t(entry) * entries); rc != RIDARIV_OK)
    return rc;
  colours->grey = true;
  colours->grey_ramp = entries == 256;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = stored + std::size_t(entry) * i;
    colours->palette[i][0] = e[2];
    colours->palette[i][1] = e[1];
    colours->palette[i][2] = e[0];
    colours->grey = colours->grey && e[0] == e[1] && e[1] == e[2];
    colours->grey_ramp = colours->grey_ramp && colours->grey && e[0] == i;
  }
  *tables += std::uint64_t(entry) * entries;
  return RIDARIV_OK;
}

// The rows of an RLE8 or RLE4 file, its stream run through once.
int OpenRleRows(const SourceFile& file, const Header& h, std::unique_ptr<Colours> colours,
                Picture picture, std::unique_ptr<RowSource>* source) {
  if (h.offset >= file.size()) return RIDARIV_E_FORMAT;
  picture.layout = colours->grey ? Layout::kGrey : Layout::kRGB;
  auto rows = std::make_unique<RleRows>(file, h, std::move(colours));
  *rows->mutable_picture() = std::move(picture);
  if (int rc = rows->Index(); rc != RIDARIV_OK) return rc;
  *source = std::move(rows);
  return RIDARIV_OK;
}

// The rows of a file that stores them as they are, every one inside the
// file (the last may lack its padding).
int OpenPlainRows(const SourceFile& file, const Header& h, std::unique_ptr<Colours> colours,
                  Picture picture, std::unique_ptr<RowSource>* source) {
  const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) * h.bits + 31) / 32 * 4;
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(h.width) * h.bits + 7) / 8;
  if (h.offset + stride * (h.rows - 1) + row_bytes > file.size()) return RIDARIV_E_FORMAT;

  if (colours->transparent)
    if (int rc = FindAnyAlpha(file, h, colours->alpha, &colours->transparent); rc != RIDARIV_OK)
      return rc;
  const bool plain_32 = !colours->transparent && h.bits == 32 && colours->red.mask == 0xFF0000 &&
                        colours->green.mask == 0xFF00 && colours->blue.mask == 0xFF;
  const bool direct = h.bits == 24 || plain_32 || (h.bits == 8 && colours->grey_ramp);
  if (direct) {
    picture.layout = h.bits == 24 ? Layout::kBGR : h.bits == 32 ? Layout::kBGRX : Layout::kGrey;
  } else {
    picture.layout = h.bits <= 8 && colours->grey ? Layout::kGrey : Layout::kRGB;
  }
  if (h.bits == 16) {
    colours->colours16.resize(65536);
    for (std::uint32_t p = 0; p < 65536; ++p) colours->colours16[p] = colours->Colour(p);
  }
  auto rows = std::make_unique<PlainRows>(file, h, std::move(colours), direct);
  *rows->mutable_picture() = std::move(picture);
  *source = std::move(rows);
  return RIDARIV_OK;
}

}  // namespace

bool LooksLikeBMP(const std::uint8_t* data, std::size_t size) {
  return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

int OpenBMP(const SourceFile& file, std::unique_ptr<RowSource>* source) {
  std::uint8_t head[kFileHeaderSize + kLargestInfoHeader];
  Header h;
  if (int rc = ReadHeaders(file, head, &h); rc != RIDARIV_OK) return rc;
  const std::uint8_t* info = head + kFileHeaderSize;

  auto colours = std::make_unique<Colours>();
  std::uint64_t tables = kFileHeaderSize + h.kind->size;
  if (int rc = ReadMasks(file, h, &tables, colours.get()); rc != RIDARIV_OK) return rc;
  if (h.bits <= 8)
    if (int rc = ReadPalette(file, h, &tables, colours.get()); rc != RIDARIV_OK) return rc;
  if (h.offset < tables) return RIDARIV_E_FORMAT;

  Picture picture;
  picture.width = static_cast<int>(h.width);
  picture.height = static_cast<int>(h.rows);
  picture.density = DensityFromPerMetre(h.x_per_metre, h.y_per_metre);
  if (h.kind->profile)
    if (int rc = ReadProfile(file, info, &picture.icc); rc != RIDARIV_OK) return rc;

  if (h.rle()) return OpenRleRows(file, h, std::move(colours), std::move(picture), source);
  return OpenPlainRows(file, h, std::move(colours), std::move(picture), source);
}

}  // namespace ridariv
