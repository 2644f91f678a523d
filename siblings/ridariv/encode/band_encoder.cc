/*
 * Encodes a strip of rows as a JPEG in memory and finds the part of it that belongs in the whole
 * file. ReadAndEncode drives the sequence: it calls Begin after the first successful read, then
 * Write for each piece and Finish at the end, stopping at the first error. The libjpeg state
 * outlives a strip; a step that fails aborts the strip, which leaves the compressor ready for
 * another Begin. MarkBand patches the finished bytes in place.
 */
#include "ridariv/encode/band_encoder.h"

#include <algorithm>
#include <new>

#include "ridariv/encode/memory_destination.h"
#include "ridariv/jpeg_errors.h"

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

// Plain C style: see jpeg_errors.h. Each step abandons the strip after an
// error.
int StartStrip(BandEncoder::State* s, const Picture* picture, const EncodeSettings* settings,
               int first, int count, bool standalone, ByteBuffer* out) {
  // Each step sets the jump anew, as jumping into a function that has returned is undefined.
  // `created` is still false if jpeg_create_compress itself failed, and then there is nothing to
  // abort.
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
  // Markers have to go between jpeg_start_compress, which writes the SOI, and the first scanline.
  if (headers) WriteMarkers(&s->cinfo, *settings);
  return RIDARIV_OK;
}

int WriteRows(BandEncoder::State* s, const Strip* strip, int rows) {
  if (setjmp(s->errors.jump)) {
    jpeg_abort_compress(&s->cinfo);
    return ResultForJpegError(s->errors.pub, RIDARIV_E_WRITE_DEST);
  }
  // At most kStripRows pointers fit in `rows`. libjpeg takes non-const rows but only reads them.
  for (int i = 0; i < rows; ++i) s->rows[i] = const_cast<JSAMPROW>(strip->Row(i));
  jpeg_write_scanlines(&s->cinfo, s->rows, static_cast<JDIMENSION>(rows));
  return RIDARIV_OK;
}

int FinishStrip(BandEncoder::State* s) {
  if (setjmp(s->errors.jump)) {
    jpeg_abort_compress(&s->cinfo);
    return ResultForJpegError(s->errors.pub, RIDARIV_E_WRITE_DEST);
  }
  // libjpeg raises an error here if fewer scanlines came than were announced, so the Write calls
  // have to add up to Begin's `count`.
  jpeg_finish_compress(&s->cinfo);
  return RIDARIV_OK;
}

}  // namespace

bool FindScanData(const std::uint8_t* jpeg, std::size_t size, std::size_t* data_begin,
                  std::size_t* height_at) {
  *height_at = 0;
  std::size_t at = 2;  // past SOI
  while (at + 4 <= size && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = BigEndian16(jpeg + at + 2);
    if (length < 2 || at + 2 + length > size) return false;
    // Frame headers SOF0 to SOF2: the height follows the marker (2 bytes), the length (2) and the
    // precision (1), hence 5. DHT, 0xC4, falls outside the range.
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
  const int index = first_row / kStripRows;
  if (index == 0) {
    bytes[height_at] = static_cast<std::uint8_t>(image_height >> 8);
    bytes[height_at + 1] = static_cast<std::uint8_t>(image_height);
    band->begin = 0;
  } else {
    // The restart marker that comes before the strip, RST0 to RST7 in turn,
    // over the last two bytes of its scan header, which the file does not
    // need: the strip then goes out in one piece.
    band->begin = data_begin - 2;
    bytes[band->begin] = 0xFF;
    // Strip 1 gets RST0, strip 8 RST7 and strip 9 RST0 again; `first_row` has to be a multiple of
    // kStripRows for this to hold.
    bytes[band->begin + 1] = static_cast<std::uint8_t>(0xD0 + (index - 1) % 8);
  }
  band->end = size - 2;  // the end of image comes once, after the last strip
  return RIDARIV_OK;
}

BandEncoder::BandEncoder(const Picture& picture, const EncodeSettings& settings)
    : picture_(picture), settings_(settings), state_(new (std::nothrow) State{}) {
  // Set before jpeg_create_compress, which may already report errors and keeps `err` while it
  // clears the rest of the struct.
  if (state_) state_->cinfo.err = InstallErrorManager(&state_->errors, Damage::kIgnored);
}

BandEncoder::~BandEncoder() {
  if (state_ && state_->created) jpeg_destroy_compress(&state_->cinfo);
  delete state_;
}

int BandEncoder::Begin(int first, int count, bool standalone, EncodedBand* out) {
  if (!state_) return RIDARIV_E_NO_MEMORY;
  first_ = first;
  standalone_ = standalone;
  // Finish marks the strip through this pointer, so `out` has to live until then.
  out_ = out;
  return StartStrip(state_, &picture_, &settings_, first, count, standalone, &out->bytes);
}

int BandEncoder::Write(const Strip& strip, int rows) { return WriteRows(state_, &strip, rows); }

int BandEncoder::Finish() {
  if (int rc = FinishStrip(state_); rc != RIDARIV_OK || standalone_) return rc;
  return MarkBand(first_, picture_.height, out_);
}

int ReadAndEncode(RowSource* source, BandEncoder* encoder, Strip* strip, int first, int count,
                  bool standalone, EncodedBand* out, std::unique_lock<std::mutex>* read_turn) {
  const int piece = source->random_access() ? kReadRows : count;
  int rc = RIDARIV_OK;
  for (int done = 0; rc == RIDARIV_OK && done < count; done += piece) {
    const int rows = std::min(piece, count - done);
    rc = source->ReadStrip(first + done, rows, strip);
    // Released even when the read failed, so that a thread waiting for its turn can go on. Later
    // pieces find the lock no longer owned.
    if (read_turn->owns_lock()) read_turn->unlock();
    if (rc == RIDARIV_OK && done == 0) rc = encoder->Begin(first, count, standalone, out);
    if (rc == RIDARIV_OK) rc = encoder->Write(*strip, rows);
  }
  if (rc == RIDARIV_OK) rc = encoder->Finish();
  return rc;
}

}  // namespace ridariv
