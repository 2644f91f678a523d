// One strip of a JPEG encoded apart, into memory, as a JPEG of its own
// with the whole image's settings and restart interval.
//
// A strip's entropy-coded data starts with every DC prediction at zero and
// ends padded with one-bits to a whole byte, exactly as the data between
// two restart markers does; so the strips' data joined with restart markers
// (joined_file.h) is, byte for byte, the JPEG one encoder makes of the whole
// image with that restart interval.
#ifndef RIDARIV_BAND_ENCODER_H
#define RIDARIV_BAND_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ridariv/encode/byte_buffer.h"
#include "ridariv/encode/jpeg_settings.h"
#include "ridariv/row_source.h"

namespace ridariv {

// A strip's JPEG, and the part of it that goes into the whole file:
// [begin, end), the first strip's headers and entropy-coded data, or the
// restart marker before a further strip and its entropy-coded data.
struct EncodedBand {
  ByteBuffer bytes;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Where in a JPEG that libjpeg wrote its entropy-coded data begins (just
// past the SOS segment), and where its frame header keeps the height.
// False when the headers are not as libjpeg writes them.
bool FindScanData(const std::uint8_t* jpeg, std::size_t size, std::size_t* data_begin,
                  std::size_t* height_at);

// After a strip's JPEG is complete: sets band->begin and band->end, and for
// the first strip, whose headers become the file's, the frame's height to
// the whole image's; for a further strip, puts its restart marker before
// its data. Returns RIDARIV_OK or RIDARIV_E_WRITE_DEST.
int MarkBand(int first_row, int image_height, EncodedBand* band);

// Rows read at a time from a source that may be read in any order: a
// quarter of a strip, so that each thread's rows take a quarter of the
// memory (fresh memory costs more here than reading twice as often).
constexpr int kReadRows = kStripRows / 4;

// A libjpeg compressor of the thread that holds it, kept from strip to
// strip.
class BandEncoder {
 public:
  BandEncoder(const Picture& picture, const EncodeSettings& settings);
  ~BandEncoder();
  BandEncoder(const BandEncoder&) = delete;
  BandEncoder& operator=(const BandEncoder&) = delete;

  // Starts the strip of rows [first, first + count), into out->bytes, with
  // the standard Huffman tables. The first strip carries the file's headers
  // and markers (JFIF, EXIF, profile); the others only what a decoder needs
  // to read them on their own (`standalone`: every table; otherwise none).
  // Then Write its rows, in order, and Finish it, which marks all but a
  // standalone strip (MarkBand). After an error the strip is given up. Each
  // returns RIDARIV_OK, RIDARIV_E_NO_MEMORY, RIDARIV_E_TOO_LARGE or
  // RIDARIV_E_WRITE_DEST (the encoder failed).
  int Begin(int first, int count, bool standalone, EncodedBand* out);
  int Write(const Strip& strip, int rows);
  int Finish();

  struct State;

 private:
  const Picture& picture_;
  const EncodeSettings& settings_;
  State* state_;
  int first_ = 0;
  bool standalone_ = false;
  EncodedBand* out_ = nullptr;
};

// Reads the strip of rows [first, first + count) from `source` and encodes
// it with `encoder` into *out: kReadRows at a time into `strip` where the
// source may be read in any order, all at once otherwise. A reading lock
// that `read_turn` holds is released once the first read is done (for a
// source read in order, that is the whole strip). Returns RIDARIV_OK, the
// source's error or the encoder's.
int ReadAndEncode(RowSource* source, BandEncoder* encoder, Strip* strip, int first, int count,
                  bool standalone, EncodedBand* out, std::unique_lock<std::mutex>* read_turn);

}  // namespace ridariv

#endif  // RIDARIV_BAND_ENCODER_H
