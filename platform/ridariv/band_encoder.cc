/*
 * Compresses strips of rows into JPEGs in memory and finds the part of each that goes into the
 * joined file. Encode passes plain pointers to EncodeRows, which drives libjpeg, and then, unless
 * the strip is standalone, has MarkBand measure the result with FindScanData. The compressor in
 * State is created at the first strip and reused, so one BandEncoder must not encode two strips at
 * once.
 */
#include "band_encoder.h"

#include <new>

#include "jpeg_errors.h"
#include "memory_destination.h"

namespace ridariv {

struct BandEncoder::State {
  jpeg_compress_struct cinfo;
  JpegErrorManager errors;
  MemoryDestination dest;
  bool created;
  JSAMPROW rows[kStripRows];
};

namespace {

std::uint16_t BigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Plain C style: see jpeg_errors.h.
int EncodeRows(BandEncoder::State* s, const Picture* picture, const EncodeSettings* settings,
               int first, int count, const Strip* strip, bool standalone, ByteBuffer* out) {
  // A libjpeg error jumps back here. The abort leaves the compressor ready for another strip; if
  // creating it failed, created is still false and there is nothing to abort.
  if (setjmp(s->errors.jump)) {
    if (s->created) jpeg_abort_compress(&s->cinfo);
    return ResultForJpegError(s->errors.pub, RIDARIV_E_WRITE_DEST);
  }
  if (!s->created) {
    jpeg_create_compress(&s->cinfo);
    s->created = true;
  }
  UseMemoryDestination(&s->cinfo, &s->dest, out);
  ConfigureCompressor(&s->cinfo, *picture, *settings, static_cast<JDIMENSION>(count));
  // Optimised tables are made for the whole image, not a strip's.
  s->cinfo.optimize_coding = FALSE;
  const bool headers = first == 0 && !standalone;
  if (!headers) {
    s->cinfo.write_JFIF_header = FALSE;
    if (!standalone) jpeg_suppress_tables(&s->cinfo, TRUE);
  }
  jpeg_start_compress(&s->cinfo, TRUE);
  if (headers) WriteMarkers(&s->cinfo, *settings);
  for (int i = 0; i < count; ++i) s->rows[i] = const_cast<JSAMPROW>(strip->Row(i));
  jpeg_write_scanlines(&s->cinfo, s->rows, static_cast<JDIMENSION>(count));
  jpeg_finish_compress(&s->cinfo);
  return RIDARIV_OK;
}

}  // namespace

bool FindScanData(const std::uint8_t* jpeg, std::size_t size, std::size_t* data_begin,
                  std::size_t* height_at) {
  *height_at = 0;
  std::size_t at = 2;  // past SOI
  // A segment's length counts its own two bytes but not the marker's, so a segment of length 16 at
  // offset 2 puts the next marker at 20.
  while (at + 4 <= size && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = BigEndian16(jpeg + at + 2);
    if (length < 2 || at + 2 + length > size) return false;
    // The height follows the marker (2 bytes), the length (2) and the sample precision (1), hence
    // at + 5.
    if (marker >= 0xC0 && marker <= 0xC2 && length >= 7) *height_at = at + 5;
    at += 2 + length;
    if (marker == 0xDA) {
      *data_begin = at;
      return *height_at != 0;
    }
  }
  return false;
}

int MarkBand(int first_row, int image_height, EncodedBand* band) {
  std::uint8_t* bytes = band->bytes.data();
  const std::size_t size = band->bytes.size();
  std::size_t data_begin = 0, height_at = 0;
  if (!FindScanData(bytes, size, &data_begin, &height_at) || size < data_begin + 2 ||
      bytes[size - 2] != 0xFF || bytes[size - 1] != 0xD9)
    return RIDARIV_E_WRITE_DEST;
  if (first_row == 0) {
    // The frame header was written with the strip's own row count. The height is big-endian: 1080
    // is stored as 04 38.
    bytes[height_at] = static_cast<std::uint8_t>(image_height >> 8);
    bytes[height_at + 1] = static_cast<std::uint8_t>(image_height);
  }
  band->begin = first_row == 0 ? 0 : data_begin;
  band->end = size - 2;  // the end of image comes once, after the last band
  return RIDARIV_OK;
}

BandEncoder::BandEncoder(const Picture& picture, const EncodeSettings& settings)
    : picture_(picture), settings_(settings), state_(new (std::nothrow) State{}) {
  // The error manager goes in before jpeg_create_compress, which can itself report an error.
  if (state_) state_->cinfo.err = InstallErrorManager(&state_->errors, false);
}

BandEncoder::~BandEncoder() {
  if (state_ && state_->created) jpeg_destroy_compress(&state_->cinfo);
  delete state_;
}

int BandEncoder::Encode(int first, int count, const Strip& strip, bool standalone,
                        EncodedBand* out) {
  if (!state_) return RIDARIV_E_NO_MEMORY;
  int rc = EncodeRows(state_, &picture_, &settings_, first, count, &strip, standalone,
                      &out->bytes);
  if (rc != RIDARIV_OK || standalone) return rc;
  return MarkBand(first, picture_.height, out);
}

}  // namespace ridariv
