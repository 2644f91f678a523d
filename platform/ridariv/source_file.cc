#include "source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "posix_calls.h"

namespace ridariv {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) posix::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int ReadSourceFile(const char* path, Buffer* data, std::size_t* size) {
  // O_NONBLOCK so that a FIFO given as the source fails below instead of
  // waiting for a writer.
  Descriptor file(posix::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0));
  if (file.get() < 0) return RIDARIV_E_OPEN_SOURCE;
  struct stat st;
  if (posix::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return RIDARIV_E_OPEN_SOURCE;
  if (static_cast<unsigned long long>(st.st_size) > RIDARIV_MAX_SOURCE_BYTES)
    return RIDARIV_E_TOO_LARGE;

  const std::size_t length = static_cast<std::size_t>(st.st_size);
  Buffer bytes = Buffer::Allocate(length);
  if (!bytes) return RIDARIV_E_NO_MEMORY;
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = posix::read(file.get(), bytes.get() + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrinks while it is read is as good as unreadable.
    if (n <= 0) return RIDARIV_E_OPEN_SOURCE;
    done += static_cast<std::size_t>(n);
  }
  *data = std::move(bytes);
  *size = length;
  return RIDARIV_OK;
}

}  // namespace ridariv
