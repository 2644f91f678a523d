/*
 * Decodes a PNG through libpng into 8-bit grey or RGB rows, with transparency flattened over
 * white. OpenPNG checks the signature and size, then PngRows::Open sets up libpng, reads the
 * image's properties and gathers the metadata before a row is asked for. ReadStrip pulls rows
 * straight from libpng or, for an interlaced image, decodes the whole picture at the first strip
 * and serves parts of it. Methods that decode set their own setjmp, as a jump into one that has
 * returned would be undefined; the error they note in failed_ is what later strips return.
 */
#include "ridariv/decode/png_reader.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

#include "ridariv/decode/byte_stream.h"
#include "ridariv/decode/over_white.h"
#include "ridariv/decode/png_chunks.h"
#include "ridariv/decode/png_limits.h"
#include "ridariv/decode/png_metadata.h"
#include "ridariv/metadata/exif.h"
#include "ridariv/metadata/icc_profile.h"

namespace ridariv {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The chunks the decoder reads besides those libpng always does.
constexpr png_byte kDecodedChunks[] = "pHYs\0iCCP";

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}

// Composites over white, and keeps one channel of an image that is grey;
// `out` may be `in`, as each pixel only shrinks.
void Flatten(const std::uint8_t* in, std::uint8_t* out, std::size_t count, int channels,
             bool to_grey) {
  const bool alpha = channels == 2 || channels == 4;
  const int colours = alpha ? channels - 1 : channels;
  // A grey image with three colour channels has them all equal, so the first one stands for the
  // pixel: (100, 100, 100) with alpha 128 becomes the single byte 177.
  const int out_channels = to_grey ? 1 : colours;
  for (std::size_t i = 0; i < count; ++i, in += channels, out += out_channels) {
    // Alpha 255 makes OverWhite return the value unchanged, so an opaque RGB row that is grey is
    // merely thinned to one channel.
    unsigned a = alpha ? in[colours] : 255;
    for (int c = 0; c < out_channels; ++c) out[c] = OverWhite(in[c], a);
  }
}

// libpng holds a pointer to this object for its callbacks, so the object must stay at one address:
// OpenPNG makes it on the heap and moves only the pointer to it.
class PngRows : public RowSource {
 public:
  explicit PngRows(const SourceFile& file) : file_(file), stream_(file, 0, file.size()) {}
  ~PngRows() override {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    std::free(row_pointers_);
  }

  int Open();
  int ReadStrip(int first, int count, Strip* strip) override;

 private:
  static void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* self = static_cast<PngRows*>(png_get_io_ptr(png));
    // libpng expects all the bytes it asked for, so a short read has to end in an error and not
    // return.
    if (self->stream_.Read(out, count) != count) png_error(png, "file cut short");
  }
  static void Error(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngRows*>(png_get_error_ptr(png));
    // libpng reports errors as text without a code, so the wording is what tells an allocation
    // failure from a damaged file.
    if (message && std::strstr(message, "memory")) self->out_of_memory_ = true;
    png_longjmp(png, 1);
  }
  static void Warning(png_structp, png_const_charp) {}

  int Failed() {
    // The stream comes first: a failed read also reaches libpng as "file cut short" and would
    // otherwise be taken for a damaged file.
    failed_ = stream_.failed() ? RIDARIV_E_OPEN_SOURCE
              : out_of_memory_ ? RIDARIV_E_NO_MEMORY
                               : RIDARIV_E_FORMAT;
    return failed_;
  }
  int ReadInfo();
  int TakeMetadata();
  int ReadWhole();

  const SourceFile& file_;
  ByteStream stream_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool out_of_memory_ = false;
  int failed_ = RIDARIV_OK;  // after a libpng error, the struct is done with
  int channels_ = 0;         // of the rows libpng gives: 1 to 4
  bool flatten_ = false;
  bool interlaced_ = false;
  // Bytes in a row as libpng gives it, before Flatten.
  std::size_t in_stride_ = 0;
  Buffer row_;                         // one row to flatten
  Buffer whole_;                       // an interlaced image
  png_bytep* row_pointers_ = nullptr;  // into whole_, malloc'd
};

int PngRows::Open() {
  if (!stream_.Allocate()) return RIDARIV_E_NO_MEMORY;
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, Error, Warning);
  if (!png_) return RIDARIV_E_NO_MEMORY;
  info_ = png_create_info_struct(png_);
  if (!info_) return RIDARIV_E_NO_MEMORY;
  if (int rc = ReadInfo(); rc != RIDARIV_OK) return rc;
  if (int rc = TakeMetadata(); rc != RIDARIV_OK) return rc;
  if (flatten_) {
    row_ = Buffer::Allocate(in_stride_);
    if (!row_) return RIDARIV_E_NO_MEMORY;
  }
  return RIDARIV_OK;
}

// Plain C style, as in jpeg_errors.h: a png_error longjmps back here, past
// libpng's frames only.
int PngRows::ReadInfo() {
  if (setjmp(png_jmpbuf(png_))) return Failed();
  // The metadata is read apart (png_metadata.h), wherever it lies.
  LimitPngReading(png_, kMaxPngProfileBytes, 0);
  KeepOnlyPngChunks(png_, kDecodedChunks, 2);
  png_set_read_fn(png_, this, ReadBytes);
  png_read_info(png_, info_);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  png_get_IHDR(png_, info_, &width, &height, &bit_depth, &colour_type, &interlace, nullptr,
               nullptr);
  if (int rc = CheckImageSize(width, height); rc != RIDARIV_OK) return rc;

  // Stays true only if every palette entry is grey. A single coloured entry makes the output RGB,
  // even if no pixel uses it.
  bool grey_palette = false;
  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png_, info_, &palette, &entries) == PNG_INFO_PLTE) {
      grey_palette = true;
      for (int i = 0; i < entries; ++i)
        if (palette[i].red != palette[i].green || palette[i].green != palette[i].blue)
          grey_palette = false;
    }
    png_set_palette_to_rgb(png_);
  }
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
  // Turns a transparent colour or palette transparency into an alpha channel, so that Flatten has
  // one kind of transparency to deal with.
  if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
  if (bit_depth == 16) png_set_scale_16(png_);
  png_set_interlace_handling(png_);
  // Comes after all the transformations are set: the channel count and row size read below then
  // describe the converted rows, not those in the file.
  png_read_update_info(png_, info_);

  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png_, info_, &x, &y, &unit) && unit == PNG_RESOLUTION_METER)
    picture_.density = DensityFromPerMetre(x, y);

  channels_ = png_get_channels(png_, info_);
  in_stride_ = std::size_t(width) * channels_;
  // Buffers and row steps all count one byte per sample; a longer row from libpng would run past
  // their end.
  if (png_get_rowbytes(png_, info_) != in_stride_) return RIDARIV_E_FORMAT;
  const bool grey = channels_ <= 2 || grey_palette;
  const bool alpha = channels_ == 2 || channels_ == 4;
  // Plain grey and opaque RGB rows go out as libpng gives them. An opaque grey palette arrives as
  // three channels and still needs Flatten to bring it down to one.
  flatten_ = alpha || (grey && channels_ != 1);
  interlaced_ = interlace != PNG_INTERLACE_NONE;
  // An interlaced image is decoded whole.
  if (interlaced_)
    if (int rc = CheckWholeImageSize(width, height); rc != RIDARIV_OK) return rc;
  picture_.width = static_cast<int>(width);
  picture_.height = static_cast<int>(height);
  picture_.layout = grey ? Layout::kGrey : Layout::kRGB;
  return RIDARIV_OK;
}

// The profile libpng has read with the chunks before the image, and the
// metadata of the whole file.
int PngRows::TakeMetadata() {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png_, info_, &name, &compression, &profile, &length) == PNG_INFO_iCCP) {
    // Copied, as libpng's pointer leads into memory that is freed with info_.
    Bytes icc(profile, profile + length);
    if (LooksLikeProfile(icc)) picture_.icc = std::move(icc);
  }
  PngChunks chunks;
  // This walk has a ByteStream of its own, so stream_ keeps its place at the image data libpng has
  // yet to read.
  if (int rc = FindPngChunks(file_, &chunks); rc != RIDARIV_OK) return rc;
  if (int rc = ReadPngMetadata(file_, chunks, &picture_); rc != RIDARIV_OK) return rc;
  // Has to follow ReadPngMetadata, which fills in the EXIF data; a density from pHYs takes
  // precedence.
  if (picture_.density.unit == 0) ExifDensity(picture_.exif, &picture_.density);
  return RIDARIV_OK;
}

// Both buffers are members, so when an error jumps out of png_read_image the destructor still
// frees them.
int PngRows::ReadWhole() {
  if (setjmp(png_jmpbuf(png_))) return Failed();
  const std::size_t height = static_cast<std::size_t>(picture_.height);
  whole_ = Buffer::Allocate(in_stride_ * height);
  row_pointers_ = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!whole_ || !row_pointers_) return RIDARIV_E_NO_MEMORY;
  for (std::size_t i = 0; i < height; ++i) row_pointers_[i] = whole_.get() + in_stride_ * i;
  png_read_image(png_, row_pointers_);
  return RIDARIV_OK;
}

int PngRows::ReadStrip(int first, int count, Strip* strip) {
  // Also guards whole_: after a failed ReadWhole it may be allocated but only partly decoded, and
  // the test below would take it for a finished image.
  if (failed_ != RIDARIV_OK) return failed_;
  if (interlaced_ && !whole_)
    if (int rc = ReadWhole(); rc != RIDARIV_OK) return failed_ = rc;
  const std::size_t width = static_cast<std::size_t>(picture_.width);
  const std::size_t out_stride = width * BytesPerPixel(picture_.layout);
  if (interlaced_ && !flatten_) {
    // No copy is made: the strip's rows lie in whole_ and last only as long as this reader does.
    strip->Point(whole_.get() + in_stride_ * first, static_cast<std::ptrdiff_t>(in_stride_));
    return RIDARIV_OK;
  }
  std::uint8_t* out = strip->Pixels(out_stride * count);
  if (!out) return RIDARIV_E_NO_MEMORY;
  strip->Point(out, static_cast<std::ptrdiff_t>(out_stride));
  if (interlaced_) {
    for (int i = 0; i < count; ++i)
      Flatten(whole_.get() + in_stride_ * (first + i), out + out_stride * i, width, channels_,
              picture_.grey());
    return RIDARIV_OK;
  }
  // From here on `first` plays no part: libpng gives the next `count` rows, so strips must be
  // asked for in order, with no gap or repeat.
  if (setjmp(png_jmpbuf(png_))) return Failed();
  for (int i = 0; i < count; ++i) {
    std::uint8_t* row = out + out_stride * i;
    if (!flatten_) {
      png_read_row(png_, row, nullptr);
    } else {
      // The decoded row can be wider than the output row, so it needs its own buffer: 1000 RGBA
      // pixels take 4000 bytes here and at most 3000 in the strip.
      png_read_row(png_, row_.get(), nullptr);
      Flatten(row_.get(), row, width, channels_, picture_.grey());
    }
  }
  return RIDARIV_OK;
}

}  // namespace

bool LooksLikePNG(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

int OpenPNG(const SourceFile& file, std::unique_ptr<RowSource>* source) {
  // The size is checked before libpng sees the file, so that an oversized
  // image is told apart from a damaged one.
  std::uint8_t head[33];
  // The signature takes 8 bytes and the IHDR chunk 25, which puts its type at 12, the width at 16,
  // the height at 20 and the interlace method at 28.
  if (file.size() < sizeof head) return RIDARIV_E_FORMAT;
  if (int rc = file.Read(0, head, sizeof head); rc != RIDARIV_OK) return rc;
  if (!LooksLikePNG(head, sizeof head) || std::memcmp(head + 12, "IHDR", 4) != 0)
    return RIDARIV_E_FORMAT;
  std::uint32_t width = BigEndian32(head + 16), height = BigEndian32(head + 20);
  if (width == 0 || height == 0) return RIDARIV_E_FORMAT;
  const bool interlaced = head[28] != PNG_INTERLACE_NONE;
  if (int rc = interlaced ? CheckWholeImageSize(width, height) : CheckImageSize(width, height);
      rc != RIDARIV_OK)
    return rc;

  auto rows = std::make_unique<PngRows>(file);
  // On failure the reader is destroyed on return and *source stays as it was.
  if (int rc = rows->Open(); rc != RIDARIV_OK) return rc;
  *source = std::move(rows);
  return RIDARIV_OK;
}

}  // namespace ridariv
