#include "jpeg_reader.h"

#include <cstring>

#include "jpeg_errors.h"

namespace ridariv {
namespace {

// More scans than any real progressive file has; a file with more is built
// to make decoding take forever.
constexpr int kMaxScans = 500;

// Working memory libjpeg may take for one image (a progressive file keeps
// every coefficient of the image).
constexpr long kMaxDecoderMemory = 1L << 30;

struct Decoder {
  jpeg_decompress_struct cinfo;
  JpegErrorManager errors;
  jpeg_progress_mgr progress;
  bool created;
  Buffer* pixels;  // the Picture's storage
  int components;        // of the decoded rows: 1, 3, or 4 (CMYK)
  bool inverted_cmyk;
};

// Runs as libjpeg's progress monitor, so also while jpeg_start_decompress takes in the scans of a
// progressive file. Scan 500 still passes; scan 501 leaves through error_exit, which must not
// return.
void CheckScanCount(j_common_ptr cinfo) {
  // The monitor's signature serves compressors too, and the cast below holds for a decompressor
  // alone.
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    cinfo->err->msg_code = JERR_NOT_COMPILED;
    cinfo->err->error_exit(cinfo);
  }
}

// Plain C style: see jpeg_errors.h.
int RunDecoder(Decoder* d, const std::uint8_t* data, std::size_t size) {
  d->cinfo.err = InstallErrorManager(&d->errors, true);
  if (setjmp(d->errors.jump)) return ResultForJpegError(d->errors.pub, RIDARIV_E_FORMAT);
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  d->cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
  d->progress.progress_monitor = CheckScanCount;
  d->cinfo.progress = &d->progress;
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d->cinfo, TRUE);

  int rc = CheckImageSize(d->cinfo.image_width, d->cinfo.image_height);
  if (rc != RIDARIV_OK) return rc;
  switch (d->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      d->cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d->cinfo.out_color_space = JCS_CMYK;
      // Adobe's files store CMYK inverted, and so nearly every file does.
      d->inverted_cmyk = d->cinfo.saw_Adobe_marker;
      break;
    default:
      d->cinfo.out_color_space = JCS_RGB;
      break;
  }
  jpeg_start_decompress(&d->cinfo);
  d->components = d->cinfo.output_components;
  const std::size_t stride = std::size_t(d->cinfo.output_width) * d->components;
  *d->pixels = Buffer::Allocate(stride * d->cinfo.output_height);
  if (!*d->pixels) return RIDARIV_E_NO_MEMORY;
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    JSAMPROW row = d->pixels->get() + stride * d->cinfo.output_scanline;
    jpeg_read_scanlines(&d->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d->cinfo);
  return RIDARIV_OK;
}

// CMYK rows to RGB in place; each pixel shrinks from 4 bytes to 3.
void CmykToRgb(std::uint8_t* pixels, std::size_t count, bool inverted) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = pixels + 4 * i;
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) {
      c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    }
    std::uint8_t* out = pixels + 3 * i;
    out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

}  // namespace

bool LooksLikeJPEG(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

int DecodeJPEG(const std::uint8_t* data, std::size_t size, Picture* picture) {
  Decoder d{};
  d.pixels = &picture->storage;
  int rc = RunDecoder(&d, data, size);
  if (rc == RIDARIV_OK) {
    picture->width = static_cast<int>(d.cinfo.output_width);
    picture->height = static_cast<int>(d.cinfo.output_height);
    if (d.cinfo.saw_JFIF_marker && d.cinfo.density_unit <= 2 && d.cinfo.X_density > 0 &&
        d.cinfo.Y_density > 0)
      picture->density = Density{d.cinfo.density_unit, d.cinfo.X_density, d.cinfo.Y_density};
  }
  if (d.created) jpeg_destroy_decompress(&d.cinfo);
  if (rc != RIDARIV_OK) return rc;
  if (d.components == 4)
    CmykToRgb(picture->storage.get(), std::size_t(picture->width) * picture->height,
              d.inverted_cmyk);
  picture->layout = d.components == 1 ? Layout::kGrey : Layout::kRGB;
  picture->top_row = picture->storage.get();
  picture->row_step = static_cast<std::ptrdiff_t>(picture->width) * (d.components == 1 ? 1 : 3);
  return RIDARIV_OK;
}

}  // namespace ridariv
