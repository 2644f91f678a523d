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

#include "byte_buffer.h"
#include "jpeg_settings.h"
#include "row_source.h"

namespace ridariv {

// A strip's JPEG, and the part of it that goes into the whole file:
// [begin, end).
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
// the whole image's. Returns RIDARIV_OK or RIDARIV_E_WRITE_DEST.
int MarkBand(int first_row, int image_height, EncodedBand* band);

// A libjpeg compressor of the thread that holds it, kept from strip to
// strip.
class BandEncoder {
 public:
  BandEncoder(const Picture& picture, const EncodeSettings& settings);
  ~BandEncoder();
  BandEncoder(const BandEncoder&) = delete;
  BandEncoder& operator=(const BandEncoder&) = delete;

  // Encodes the rows [first, first + count) that `strip` holds into
  // out->bytes, with the standard Huffman tables. The first strip carries
  // the file's headers and markers (JFIF, EXIF, profile); the others only
  // what a decoder needs to read them on their own (`standalone`: every
  // table; otherwise none), and all but a standalone strip marked
  // (MarkBand). Returns RIDARIV_OK, RIDARIV_E_NO_MEMORY,
  // RIDARIV_E_TOO_LARGE or RIDARIV_E_WRITE_DEST (the encoder failed).
  int Encode(int first, int count, const Strip& strip, bool standalone, EncodedBand* out);

  struct State;

 private:
  const Picture& picture_;
  const EncodeSettings& settings_;
  State* state_;
};

}  // namespace ridariv

#endif  // RIDARIV_BAND_ENCODER_H
