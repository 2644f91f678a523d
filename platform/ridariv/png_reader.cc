/*
 * Turns a PNG held in memory into top-down 8-bit grey or RGB rows. DecodePNG reads the dimensions
 * by hand, RunDecoder then drives libpng, and Flatten removes alpha and surplus channels in place.
 * The Decoder ties them together: it carries the input cursor, the output buffer and the results.
 * A libpng failure inside RunDecoder jumps back to its setjmp, so whatever needs releasing hangs
 * off the Decoder, and DecodePNG frees it on success and failure alike.
 */
#include "png_reader.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

namespace ridariv {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
         std::uint32_t(p[3]);
}

// Lives in DecodePNG's frame, outside the setjmp, so its fields keep their values after a longjmp.
struct Decoder {
  png_structp png;
  png_infop info;
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
  bool out_of_memory;
  Buffer* pixels;   // the Picture's storage
  png_bytep* rows;  // malloc'd
  png_uint_32 width;
  png_uint_32 height;
  int channels;          // of the decoded rows: 1 to 4
  bool grey_palette;
  Density density;
};

// position never exceeds size, so the subtraction cannot wrap; png_error does not return, so a
// short file never reaches the copy.
void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
  if (count > d->size - d->position) png_error(png, "file cut short");
  std::memcpy(out, d->data + d->position, count);
  d->position += count;
}

// libpng forbids this handler to return. The message text is what tells exhausted memory from a
// damaged file.
void Error(png_structp png, png_const_charp message) {
  auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
  if (message && std::strstr(message, "memory")) d->out_of_memory = true;
  png_longjmp(png, 1);
}

void Warning(png_structp, png_const_charp) {}

// Plain C style, as in jpeg_errors.h: a png_error longjmps back here, past
// libpng's frames only.
int RunDecoder(Decoder* d) {
  if (setjmp(png_jmpbuf(d->png))) return d->out_of_memory ? RIDARIV_E_NO_MEMORY : RIDARIV_E_FORMAT;
  png_set_user_limits(d->png, RIDARIV_MAX_SIDE, RIDARIV_MAX_SIDE);
  png_set_read_fn(d->png, d, ReadBytes);
  png_read_info(d->png, d->info);

  int bit_depth = 0, colour_type = 0;
  png_get_IHDR(d->png, d->info, &d->width, &d->height, &bit_depth, &colour_type, nullptr,
               nullptr, nullptr);
  int rc = CheckImageSize(d->width, d->height);
  if (rc != RIDARIV_OK) return rc;

  if (colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    // One coloured entry, even if no pixel uses it, makes the image RGB.
    if (png_get_PLTE(d->png, d->info, &palette, &entries) == PNG_INFO_PLTE) {
      d->grey_palette = true;
      for (int i = 0; i < entries; ++i)
        if (palette[i].red != palette[i].green || palette[i].green != palette[i].blue)
          d->grey_palette = false;
    }
    png_set_palette_to_rgb(d->png);
  }
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(d->png);
  if (png_get_valid(d->png, d->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(d->png);
  if (bit_depth == 16) png_set_scale_16(d->png);
  png_set_interlace_handling(d->png);
  // Must follow the transformations above, because the channel count and row size read below
  // describe the transformed rows.
  png_read_update_info(d->png, d->info);

  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(d->png, d->info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER)
    d->density = DensityFromPerMetre(x, y);

  d->channels = png_get_channels(d->png, d->info);
  const std::size_t stride = std::size_t(d->width) * d->channels;
  // libpng writes whole rows through bare pointers, so a row longer than the stride would run into
  // the next one or past the buffer.
  if (png_get_rowbytes(d->png, d->info) != stride) return RIDARIV_E_FORMAT;
  *d->pixels = Buffer::Allocate(stride * d->height);
  d->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * d->height));
  if (!*d->pixels || !d->rows) return RIDARIV_E_NO_MEMORY;
  for (png_uint_32 i = 0; i < d->height; ++i) d->rows[i] = d->pixels->get() + stride * i;
  // Runs every interlace pass itself, which is why all the rows must be in memory.
  png_read_image(d->png, d->rows);
  return RIDARIV_OK;
}

// Composites over white, and keeps one channel of an image that is grey, in
// place: each pixel only shrinks.
void Flatten(std::uint8_t* pixels, std::size_t count, int channels, bool to_grey) {
  const bool alpha = channels == 2 || channels == 4;
  const int colours = alpha ? channels - 1 : channels;
  const int out_channels = to_grey ? 1 : colours;
  for (std::size_t i = 0; i < count; ++i) {
    // Going forward is what makes this work in place: out never gets ahead of in, so no unread
    // sample is overwritten.
    const std::uint8_t* in = pixels + channels * i;
    std::uint8_t* out = pixels + out_channels * i;
    unsigned a = alpha ? in[colours] : 255;
    // The 127 rounds to nearest: sample 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177.
    // Alpha 255 keeps the sample, alpha 0 gives 255.
    for (int c = 0; c < out_channels; ++c)
      out[c] = static_cast<std::uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255);
  }
}

}  // namespace

bool LooksLikePNG(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

int DecodePNG(const std::uint8_t* data, std::size_t size, Picture* picture) {
  // The size is checked before libpng sees the file, so that an oversized
  // image is told apart from a damaged one.
  if (size < 33 || !LooksLikePNG(data, size) || std::memcmp(data + 12, "IHDR", 4) != 0)
    return RIDARIV_E_FORMAT;
  // The signature, chunk length and chunk type take 16 bytes, so the width starts at 16 and the
  // height at 20.
  std::uint32_t width = BigEndian32(data + 16), height = BigEndian32(data + 20);
  if (width == 0 || height == 0) return RIDARIV_E_FORMAT;
  if (int rc = CheckImageSize(width, height); rc != RIDARIV_OK) return rc;

  Decoder d{};
  d.data = data;
  d.size = size;
  d.pixels = &picture->storage;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, Error, Warning);
  if (!d.png) return RIDARIV_E_NO_MEMORY;
  d.info = png_create_info_struct(d.png);
  int rc = d.info ? RunDecoder(&d) : RIDARIV_E_NO_MEMORY;
  png_destroy_read_struct(&d.png, d.info ? &d.info : nullptr, nullptr);
  std::free(d.rows);
  if (rc != RIDARIV_OK) return rc;

  // A grey palette still decodes to 3 or 4 channels, so the channel count alone would miss it.
  const bool grey = d.channels <= 2 || d.grey_palette;
  const bool alpha = d.channels == 2 || d.channels == 4;
  if (alpha || (grey && d.channels != 1))
    Flatten(picture->storage.get(), std::size_t(d.width) * d.height, d.channels, grey);
  picture->width = static_cast<int>(d.width);
  picture->height = static_cast<int>(d.height);
  picture->layout = grey ? Layout::kGrey : Layout::kRGB;
  picture->top_row = picture->storage.get();
  // The step after flattening: rows 10 pixels wide with RGBA shrink from 40 bytes to 30.
  picture->row_step = static_cast<std::ptrdiff_t>(d.width) * (grey ? 1 : 3);
  picture->density = d.density;
  return RIDARIV_OK;
}

}  // namespace ridariv
