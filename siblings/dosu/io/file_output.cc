#include "dosu/io/file_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include <qpdf/QPDFExc.hh>

#include "dosu/io/posix_calls.h"

namespace dosu {
namespace {
// The buffer starts small, so that a small document costs no large
// allocation, and doubles as the document proves large, up to kBuffer.
constexpr size_t kFirstBuffer = 64 << 10;
constexpr size_t kBuffer = 1 << 20;
}  // namespace

FileOutput::FileOutput(int fd)
    : Pipeline("output file", nullptr),
      fd_(fd),
      buffer_(new unsigned char[kFirstBuffer]),
      capacity_(kFirstBuffer) {}

void FileOutput::write(unsigned char const* data, size_t length) {
  // qpdf passes an empty buffer as a null pointer, which memcpy must not
  // be given even for no bytes.
  if (length == 0) return;
  if (length >= kBuffer) {
    Flush();
    while (length > 0) {
      ssize_t n = posix::write(fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw QPDFExc(qpdf_e_system, "output file", "", 0, std::strerror(errno));
      data += n;
      length -= static_cast<size_t>(n);
    }
    return;
  }
  if (length > capacity_ - used_) Grow(used_ + length);
  if (length > capacity_ - used_) Flush();
  std::memcpy(buffer_.get() + used_, data, length);
  used_ += length;
}

void FileOutput::Grow(size_t needed) {
  size_t capacity = capacity_;
  while (capacity < needed && capacity < kBuffer) capacity *= 2;
  if (capacity < needed) return;  // past the largest buffer: a flush makes room
  // Called inside qpdf's writer, which must not meet an exception it does
  // not expect: short of memory, the buffer stays as it is and is flushed.
  std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[capacity]);
  if (!grown) return;
  if (used_ > 0) std::memcpy(grown.get(), buffer_.get(), used_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

void FileOutput::Flush() {
  size_t done = 0;
  while (done < used_) {
    ssize_t n = posix::write(fd_, buffer_.get() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw QPDFExc(qpdf_e_system, "output file", "", 0, std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  used_ = 0;
}

}  // namespace dosu
