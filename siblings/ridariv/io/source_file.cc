/*
 * Reads one regular file through a single descriptor, held from Open until the destructor. Open
 * records the size and modification time; Read keeps within that size, and CheckUnchanged compares
 * both with a fresh fstat. That looks at the opened file itself, even if its path has since been
 * given to another.
 */
#include "ridariv/io/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ridariv/io/posix_calls.h"
#include "ridariv/ridariv.h"

namespace ridariv {

SourceFile::~SourceFile() {
  if (fd_ >= 0) posix::close(fd_);
}

int SourceFile::Open(const char* path) {
  // O_NONBLOCK so that a FIFO given as the source fails below instead of
  // waiting for a writer.
  fd_ = posix::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd_ < 0) return RIDARIV_E_OPEN_SOURCE;
  struct stat st;
  // The descriptor stays in fd_ on this failure, and the destructor closes it.
  if (posix::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return RIDARIV_E_OPEN_SOURCE;
  if (static_cast<unsigned long long>(st.st_size) > RIDARIV_MAX_SOURCE_BYTES)
    return RIDARIV_E_TOO_LARGE;
  size_ = static_cast<std::uint64_t>(st.st_size);
  modified_ = st.st_mtim;
  return RIDARIV_OK;
}

int SourceFile::CheckUnchanged() const {
  struct stat st;
  if (posix::fstat(fd_, &st) != 0) return RIDARIV_E_OPEN_SOURCE;
  const bool same = static_cast<std::uint64_t>(st.st_size) == size_ &&
                    st.st_mtim.tv_sec == modified_.tv_sec &&
                    st.st_mtim.tv_nsec == modified_.tv_nsec;
  return same ? RIDARIV_OK : RIDARIV_E_OPEN_SOURCE;
}

int SourceFile::Read(std::uint64_t offset, void* out, std::size_t count) const {
  // Subtracting cannot wrap, as offset + count could: with size_ 100 and offset 90, a count of 10
  // passes and 11 fails.
  if (offset > size_ || count > size_ - offset) return RIDARIV_E_OPEN_SOURCE;
  auto* bytes = static_cast<unsigned char*>(out);
  while (count > 0) {
    // pread leaves the descriptor's own position alone, so concurrent reads don't disturb each
    // other.
    ssize_t n = posix::pread(fd_, bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A file that shrinks while it is read is as good as unreadable.
    if (n <= 0) return RIDARIV_E_OPEN_SOURCE;
    bytes += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return RIDARIV_OK;
}

}  // namespace ridariv
