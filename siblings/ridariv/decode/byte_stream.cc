/*
 * Serves a range of the source file through one 256 KiB buffer. Allocate must succeed before the
 * first read. Next, Read and Take then drain the buffer and call Refill once it is empty, while
 * Seek moves within it or drops it. A failed file read sets failed_, which stops later refills and
 * tells an error from a plain end.
 */
#include "ridariv/decode/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "ridariv/ridariv.h"

namespace ridariv {
namespace {

constexpr std::size_t kBufferSize = std::size_t(256) << 10;

}  // namespace

ByteStream::ByteStream(const SourceFile& file, std::uint64_t start, std::uint64_t end)
    : file_(file), file_position_(start), limit_(std::min(end, file.size())) {}

bool ByteStream::Allocate() {
  buffer_ = Buffer::Allocate(kBufferSize);
  return static_cast<bool>(buffer_);
}

bool ByteStream::Refill() {
  next_ = end_ = 0;
  if (failed_ || file_position_ >= limit_) return false;
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, limit_ - file_position_));
  if (file_.Read(file_position_, buffer_.get(), count) != RIDARIV_OK) {
    failed_ = true;
    return false;
  }
  file_position_ += count;
  end_ = count;
  return true;
}

std::size_t ByteStream::Read(void* out, std::size_t count) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < count) {
    if (next_ == end_ && !Refill()) break;
    const std::size_t n = std::min(count - done, end_ - next_);
    std::memcpy(bytes + done, buffer_.get() + next_, n);
    next_ += n;
    done += n;
  }
  return done;
}

std::size_t ByteStream::Take(const std::uint8_t** data) {
  if (next_ == end_ && !Refill()) return 0;
  *data = buffer_.get() + next_;
  const std::size_t n = end_ - next_;
  next_ = end_;
  return n;
}

// A target inside the buffered bytes, either end included, costs no file read: with file_position_
// 1000 and end_ 400 the buffer starts at 600, so position 700 sets next_ to 100.
void ByteStream::Seek(std::uint64_t position) {
  const std::uint64_t buffer_start = file_position_ - end_;
  if (position >= buffer_start && position <= file_position_) {
    next_ = static_cast<std::size_t>(position - buffer_start);
    return;
  }
  next_ = end_ = 0;
  file_position_ = std::min(position, limit_);
}

}  // namespace ridariv
