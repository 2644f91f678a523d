#include "dosu/io/new_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "dosu/io/posix_calls.h"

namespace dosu {
namespace {

constexpr char kPrefix[] = ".dosu-";
constexpr int kAttempts = 8;

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name mkostemp gives: the prefix and six of its letters and digits.
bool IsNewFileName(const char* name) {
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* tail = name + sizeof kPrefix - 1;
  if (std::strlen(tail) != 6) return false;
  for (const char* p = tail; *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')))
      return false;
  return true;
}

// Takes the owner's lock (exclusive, with `type` F_WRLCK) or a look at it
// (F_RDLCK, which any owner's lock keeps out) on the whole of fd's file,
// without waiting.
bool Lock(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int rc;
  do {
    rc = posix::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the new files in `directory` whose makers are gone: a lock can be
// had on them. Each is removed while the look is held, so that a maker that
// is still taking its lock fails to, or finds its file gone.
void RemoveLeftovers(const std::string& directory) {
  DIR* listing = posix::opendir(directory.c_str());
  if (!listing) return;
  while (const struct dirent* entry = posix::readdir(listing)) {
    if (!IsNewFileName(entry->d_name)) continue;
    const std::string path = directory + "/" + entry->d_name;
    const int fd = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) continue;
    struct stat open, named;
    if (Lock(fd, F_RDLCK) && posix::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) &&
        posix::stat(path.c_str(), &named) == 0 && SameFile(open, named))
      posix::unlink(path.c_str());
    posix::close(fd);
  }
  posix::closedir(listing);
}

// The document's extended attributes, as far as the process may set them.
void CopyExtendedAttributes(const std::string& from, int to) {
  char names[4096];
  const ssize_t length = posix::listxattr(from.c_str(), names, sizeof names);
  for (ssize_t at = 0; length > 0 && at < length;) {
    const char* name = names + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    char value[4096];
    const ssize_t size = posix::getxattr(from.c_str(), name, value, sizeof value);
    if (size >= 0) posix::fsetxattr(to, name, value, static_cast<size_t>(size), 0);
  }
}

}  // namespace

NewFile::NewFile(const std::string& document)
    : document_(document), directory_(DirectoryOf(document)) {}

NewFile::~NewFile() {
  if (fd_ >= 0) posix::close(fd_);
  if (made_ && !kept_) posix::unlink(path_.c_str());
  if (lock_fd_ >= 0) posix::close(lock_fd_);
}

bool NewFile::Make() {
  RemoveLeftovers(directory_);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    path_ = directory_ + "/" + kPrefix + "XXXXXX";
    fd_ = posix::mkostemp(&path_[0], O_CLOEXEC);
    if (fd_ < 0) return false;
    made_ = true;
    // The lock on a descriptor of its own, which outlives fd_.
    lock_fd_ = posix::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    struct stat made = {}, locked = {}, named = {};
    const bool known = posix::fstat(fd_, &made) == 0;
    if (known && lock_fd_ >= 0 && Lock(lock_fd_, F_WRLCK) && posix::fstat(lock_fd_, &locked) == 0 &&
        posix::stat(path_.c_str(), &named) == 0 && SameFile(made, locked) &&
        SameFile(made, named)) {
      CopyExtendedAttributes(document_, fd_);
      return true;
    }
    // Not ours to keep: another maker's sweep took it between its making and
    // the lock, or the lock could not be had. Removed if still at the name.
    if (known && posix::stat(path_.c_str(), &named) == 0 && SameFile(made, named))
      posix::unlink(path_.c_str());
    posix::close(std::exchange(fd_, -1));
    if (lock_fd_ >= 0) posix::close(std::exchange(lock_fd_, -1));
    made_ = false;
  }
  return false;
}

bool NewFile::Close() { return posix::close(std::exchange(fd_, -1)) == 0; }

}  // namespace dosu
