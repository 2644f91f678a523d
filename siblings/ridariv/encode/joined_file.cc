/*
 * Gathers the pieces of a JPEG in a 64 KiB buffer and sends them to a descriptor in the order of
 * the calls. Allocate must succeed before the first Append, and Finish comes last: it adds the end
 * marker and empties the buffer.
 */
#include "ridariv/encode/joined_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ridariv/io/posix_calls.h"
#include "ridariv/ridariv.h"

namespace ridariv {
namespace {

constexpr std::size_t kBufferSize = std::size_t(64) << 10;

}  // namespace

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = posix::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes counts as a failure, as retrying it could loop without end.
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool JoinedFile::Allocate() {
  buffer_ = Buffer::Allocate(kBufferSize);
  return static_cast<bool>(buffer_);
}

int JoinedFile::Append(const std::uint8_t* data, std::size_t size) {
  // Buffered bytes go out before a large piece, which keeps the file's order. With 60,000 bytes
  // held, a piece of 10,000 passes 65,536: the buffer is written, then the piece is copied into
  // it.
  if (used_ + size > kBufferSize || size >= kBufferSize / 2) {
    if (!WriteAll(fd_, buffer_.get(), used_)) return RIDARIV_E_WRITE_DEST;
    used_ = 0;
    if (size >= kBufferSize / 2)
      return WriteAll(fd_, data, size) ? RIDARIV_OK : RIDARIV_E_WRITE_DEST;
  }
  std::memcpy(buffer_.get() + used_, data, size);
  used_ += size;
  return RIDARIV_OK;
}

int JoinedFile::Finish() {
  static const std::uint8_t kEnd[2] = {0xFF, 0xD9};
  if (int rc = Append(kEnd, sizeof kEnd); rc != RIDARIV_OK) return rc;
  if (!WriteAll(fd_, buffer_.get(), used_)) return RIDARIV_E_WRITE_DEST;
  used_ = 0;
  return RIDARIV_OK;
}

}  // namespace ridariv
