#include "ridariv/io/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ridariv/io/posix_calls.h"
#include "ridariv/ridariv.h"

namespace ridariv {
namespace {

constexpr int kAttempts = 100;
constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

// The directory part of path, with its final slash; empty for a bare name.
std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows links at the end of `path` to the name the rename must replace,
// and says what stands there: *info, or *exists false for nothing yet. A
// link that leads to nothing is refused, as a loop is.
int FollowLinks(std::string path, std::string* resolved, struct stat* info, bool* exists) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    if (posix::lstat(path.c_str(), info) != 0) {
      if (errno != ENOENT || links > 0) return RIDARIV_E_WRITE_DEST;
      *exists = false;
      *resolved = std::move(path);
      return RIDARIV_OK;
    }
    if (!S_ISLNK(info->st_mode)) {
      *exists = true;
      *resolved = std::move(path);
      return RIDARIV_OK;
    }
    // Links under /proc report a size of 0.
    std::string target(info->st_size > 0 ? std::size_t(info->st_size) + 1 : PATH_MAX, '\0');
    ssize_t n = posix::readlink(path.c_str(), &target[0], target.size());
    // A link that grew since lstat fills the buffer: it is read again.
    if (n <= 0) return RIDARIV_E_WRITE_DEST;
    if (std::size_t(n) == target.size()) {
      --links;
      continue;
    }
    target.resize(std::size_t(n));
    path = target[0] == '/' ? target : DirectoryOf(path) + target;
  }
  return RIDARIV_E_WRITE_DEST;  // a loop, or a chain too long to follow
}

// The maker's lock on a temporary file (F_WRLCK), or a look at whether
// anyone holds one (F_RDLCK), without waiting.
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

// ".ridariv-", 16 lower-case hex digits, ".tmp".
bool IsTemporaryName(const char* name) {
  constexpr char kPrefix[] = ".ridariv-";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* digits = name + sizeof kPrefix - 1;
  for (int i = 0; i < 16; ++i)
    if (!((digits[i] >= '0' && digits[i] <= '9') || (digits[i] >= 'a' && digits[i] <= 'f')))
      return false;
  return std::strcmp(digits + 16, ".tmp") == 0;
}

// Removes the temporary files in `directory` whose makers are gone: their
// lock can be had. Each goes while the look is held, so that a maker still
// taking its lock fails to, or finds its file gone.
void RemoveLeftovers(const std::string& directory) {
  DIR* listing = posix::opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return;
  while (const struct dirent* entry = posix::readdir(listing)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    const std::string path = directory + entry->d_name;
    const int fd = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) continue;
    struct stat open {
    }, named{};
    if (Lock(fd, F_RDLCK) && posix::fstat(fd, &open) == 0 && S_ISREG(open.st_mode) &&
        posix::lstat(path.c_str(), &named) == 0 && SameFile(open, named))
      posix::unlink(path.c_str());
    posix::close(fd);
  }
  posix::closedir(listing);
}

// Flushes the directory's entries, as far as the file system can.
void SyncDirectory(const std::string& directory) {
  const int fd = posix::open(directory.empty() ? "." : directory.c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  posix::fsync(fd);
  posix::close(fd);
}

// An owner or group this process may not give a file, or one the system
// cannot map.
bool MayNotSet(int error) { return error == EPERM || error == EINVAL; }

// The ACL that narrows a file's mode: a file that loses it may be open to
// more people than it was.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// Copies the extended attributes of the file at `from` to `to`, its access
// ACL among them. One the process may not set (a namespace it has no
// privilege for) or the file system does not keep is left, but the ACL,
// which no process that may write the file is refused, must come along.
bool CopyExtendedAttributes(const std::string& from, int to) {
  std::string names;
  for (;;) {
    const ssize_t size = posix::listxattr(from.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    names.resize(std::size_t(size));
    if (size == 0) return true;
    const ssize_t got = posix::listxattr(from.c_str(), &names[0], names.size());
    if (got >= 0) {
      names.resize(std::size_t(got));
      break;
    }
    if (errno != ERANGE) return false;  // grew meanwhile: asked again
  }
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    ssize_t size;
    for (;;) {
      size = posix::getxattr(from.c_str(), name, nullptr, 0);
      if (size < 0) break;
      value.resize(std::size_t(size));
      size = posix::getxattr(from.c_str(), name, size ? &value[0] : nullptr, value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    const bool acl = std::strcmp(name, kAccessAcl) == 0;
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    if (posix::fsetxattr(to, name, value.data(), std::size_t(size), 0) != 0 &&
        (acl || (errno != EPERM && errno != ENOTSUP)))
      return false;
  }
  return true;
}

// 64 bits for a name no other writer will pick.
std::uint64_t RandomBits(const void* salt, int attempt) {
  std::uint64_t bits = 0;
  if (posix::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  bits = std::uint64_t(now.tv_sec) * 1000000007u ^ std::uint64_t(now.tv_nsec) << 20 ^
         std::uint64_t(getpid()) << 40 ^ reinterpret_cast<std::uintptr_t>(salt) ^
         std::uint64_t(attempt) * 0x9E3779B97F4A7C15u;
  return bits;
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

int AtomicFile::Create(const char* destination) {
  bool exists = false;
  if (int rc = FollowLinks(destination, &destination_, &replaced_, &exists); rc != RIDARIV_OK)
    return rc;
  // A device, FIFO or socket is not replaced by a file: a rename would
  // delete the node (/dev/null, say) for every other user.
  if (exists && !S_ISREG(replaced_.st_mode)) return RIDARIV_E_WRITE_DEST;
  if (exists) {
    const int writable =
        posix::open(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (writable < 0) return RIDARIV_E_WRITE_DEST;
    posix::close(writable);
  }
  replaces_ = exists;
  const std::string directory = DirectoryOf(destination_);
  RemoveLeftovers(directory);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".ridariv-%016llx.tmp",
                  static_cast<unsigned long long>(RandomBits(this, attempt)));
    temporary_ = directory + name;
    // The mode is filtered by the umask, as for any new file. One that
    // replaces a file is the caller's alone until it takes that file's mode
    // at Commit: opened meanwhile by someone the file kept out, it would
    // let them read the JPEG.
    fd_ = posix::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      replaces_ ? 0600 : 0666);
    if (fd_ < 0) {
      if (errno != EEXIST) break;
      continue;
    }
    // The lock on a descriptor of its own, which outlives fd_. A file that
    // another's sweep took before the lock (it holds the file, or has
    // removed it) is given up for a new name.
    lock_fd_ = posix::open(temporary_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (lock_fd_ < 0) {
      if (errno != ENOENT) break;
      posix::close(std::exchange(fd_, -1));
      continue;
    }
    if (!Lock(lock_fd_, F_WRLCK)) {
      if (errno != EAGAIN && errno != EACCES) break;
      posix::close(std::exchange(fd_, -1));
      posix::close(std::exchange(lock_fd_, -1));
      continue;
    }
    struct stat locked = {}, named = {};
    if (posix::fstat(lock_fd_, &locked) != 0) break;
    if (posix::lstat(temporary_.c_str(), &named) == 0) {
      if (SameFile(locked, named)) return RIDARIV_OK;
    } else if (errno != ENOENT) {
      break;
    }
    posix::close(std::exchange(fd_, -1));
    posix::close(std::exchange(lock_fd_, -1));
  }
  // Our own file, if one was made and is still there, goes with the name.
  if (fd_ >= 0) {
    Discard();
    return RIDARIV_E_WRITE_DEST;
  }
  temporary_.clear();
  return RIDARIV_E_WRITE_DEST;
}

int AtomicFile::Commit() {
  // On disk before it takes the destination's name, so that a power cut
  // leaves the old file or the whole new one; the rename itself flushed
  // after it.
  bool done = KeepReplacedFilesAttributes() && posix::fsync(fd_) == 0;
  done = posix::close(std::exchange(fd_, -1)) == 0 && done;
  if (!done || posix::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    Discard();
    return RIDARIV_E_WRITE_DEST;
  }
  temporary_.clear();
  // Past the rename nothing can be undone: a directory that cannot be
  // flushed (a file system without the call) leaves the rename to the
  // system's own time.
  SyncDirectory(DirectoryOf(destination_));
  if (lock_fd_ >= 0) posix::close(std::exchange(lock_fd_, -1));
  return RIDARIV_OK;
}

// Only a privileged process may give a file away, and another may give it a
// group it belongs to: the owner and group are kept as far as the process
// may, the mode and the ACL always (after the owner, whose change clears
// set-id bits), and the other extended attributes as far as it may.
bool AtomicFile::KeepReplacedFilesAttributes() {
  if (!replaces_) return true;
  if (posix::fchown(fd_, replaced_.st_uid, replaced_.st_gid) != 0) {
    if (!MayNotSet(errno)) return false;
    if (posix::fchown(fd_, static_cast<uid_t>(-1), replaced_.st_gid) != 0 && !MayNotSet(errno))
      return false;
  }
  // The mode first: the ACL, set after it, is what the mode's group bits
  // then stand for.
  return posix::fchmod(fd_, replaced_.st_mode & 07777) == 0 &&
         CopyExtendedAttributes(destination_, fd_);
}

void AtomicFile::Discard() {
  if (fd_ >= 0) {
    posix::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    posix::unlink(temporary_.c_str());
    temporary_.clear();
  }
  if (lock_fd_ >= 0) posix::close(std::exchange(lock_fd_, -1));
}

}  // namespace ridariv
