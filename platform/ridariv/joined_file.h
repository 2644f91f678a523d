// The JPEG file put together from bands encoded apart: the first band's
// headers and entropy-coded data, then each further band's entropy-coded
// data after a restart marker (RST0 to RST7 in turn), then the end of the
// image; written through a large buffer.
#ifndef RIDARIV_JOINED_FILE_H
#define RIDARIV_JOINED_FILE_H

#include <cstddef>
#include <cstdint>

#include "buffer.h"

namespace ridariv {

// Writes all `count` bytes to `fd`, retrying short writes and EINTR.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count);

class JoinedFile {
 public:
  explicit JoinedFile(int fd) : fd_(fd) {}

  // The buffer; false when memory ran out.
  bool Allocate();

  // Band `index` (0 first, in order): RIDARIV_OK or RIDARIV_E_WRITE_DEST.
  int AddBand(int index, const std::uint8_t* data, std::size_t size);

  // The end-of-image marker, and everything still buffered written out.
  int Finish();

 private:
  int Append(const std::uint8_t* data, std::size_t size);

  int fd_;
  Buffer buffer_;
  std::size_t used_ = 0;
};

}  // namespace ridariv

#endif  // RIDARIV_JOINED_FILE_H
