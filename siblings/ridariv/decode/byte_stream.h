// Reading a part of the source file from start to end through a buffer, for
// the decoders that take their input as a stream (libpng, libjpeg, RLE).
#ifndef RIDARIV_BYTE_STREAM_H
#define RIDARIV_BYTE_STREAM_H

#include <cstddef>
#include <cstdint>

#include "ridariv/io/buffer.h"
#include "ridariv/io/source_file.h"

namespace ridariv {

class ByteStream {
 public:
  // The bytes [start, end) of `file`; end is at most file.size().
  ByteStream(const SourceFile& file, std::uint64_t start, std::uint64_t end);
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Allocates the buffer; false when memory ran out.
  bool Allocate();

  // Copies up to `count` bytes to `out`; fewer only at the end or after a
  // failed read.
  std::size_t Read(void* out, std::size_t count);

  // The next byte, or false at the end.
  bool Next(std::uint8_t* byte) {
    if (next_ == end_ && !Refill()) return false;
    *byte = buffer_.get()[next_++];
    return true;
  }

  // The unread bytes of the buffer, refilled first when it is empty: sets
  // *data and returns their count, 0 at the end. They count as read.
  std::size_t Take(const std::uint8_t** data);

  // Moves the position to `position` (inside [start, end]).
  void Seek(std::uint64_t position);
  void Skip(std::uint64_t count) { Seek(position() + count); }
  std::uint64_t position() const { return file_position_ - (end_ - next_); }

  // Whether a read of the file failed or came short: the file changed or
  // cannot be read, as opposed to a stream that simply ends.
  bool failed() const { return failed_; }

 private:
  bool Refill();

  const SourceFile& file_;
  std::uint64_t file_position_;  // of the byte after the buffer's last
  std::uint64_t limit_;
  Buffer buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
};

}  // namespace ridariv

#endif  // RIDARIV_BYTE_STREAM_H
