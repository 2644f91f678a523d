#include "dosu/io/file_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <qpdf/QPDFExc.hh>

#include "dosu/io/posix_calls.h"

namespace dosu {
namespace {
constexpr size_t kBuffer = 1 << 20;
}  // namespace

FileOutput::FileOutput(int fd)
    : Pipeline("output file", nullptr), fd_(fd), buffer_(new unsigned char[kBuffer]) {}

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
  if (length > kBuffer - used_) Flush();
  std::memcpy(buffer_.get() + used_, data, length);
  used_ += length;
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
