// The JPEG file put together from strips encoded apart (band_encoder.h):
// the first strip's headers and entropy-coded data, then each further
// strip's restart marker and entropy-coded data, then the end of the image.
// Small pieces are gathered in a buffer; large ones go out as they are.
#ifndef RIDARIV_JOINED_FILE_H
#define RIDARIV_JOINED_FILE_H

#include <cstddef>
#include <cstdint>

#include "ridariv/io/buffer.h"

namespace ridariv {

// Writes all `count` bytes to `fd`, retrying short writes and EINTR.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count);

class JoinedFile {
 public:
  explicit JoinedFile(int fd) : fd_(fd) {}

  // The buffer; false when memory ran out.
  bool Allocate();

  // The next piece of the file: RIDARIV_OK or RIDARIV_E_WRITE_DEST.
  int Append(const std::uint8_t* data, std::size_t size);

  // The end-of-image marker, and everything still buffered written out.
  int Finish();

 private:
  int fd_;
  Buffer buffer_;
  std::size_t used_ = 0;
};

}  // namespace ridariv

#endif  // RIDARIV_JOINED_FILE_H
