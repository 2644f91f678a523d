/*
 * Writes a file through a temporary one beside it. Create picks a name and opens it, the caller
 * writes to fd(), and Commit closes and renames it, or calls Discard on failure. An fd_ of -1 and
 * an empty temporary_ mean nothing is left to clean up, so Discard may run again.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "posix_calls.h"
#include "ridariv.h"

namespace ridariv {
namespace {

constexpr int kAttempts = 100;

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
  destination_ = destination;
  std::string::size_type slash = destination_.rfind('/');
  // Keeps the slash: "out/a.jpg" gives "out/", while "a.jpg" gives an empty prefix and so the
  // current directory.
  std::string directory =
      slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".ridariv-%016llx.tmp",
                  static_cast<unsigned long long>(RandomBits(this, attempt)));
    temporary_ = directory + name;
    // The mode is filtered by the umask, as for any new file.
    fd_ = posix::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) return RIDARIV_OK;
    // Only a name already taken is worth another try with new bits.
    if (errno != EEXIST) break;
  }
  temporary_.clear();
  return RIDARIV_E_WRITE_DEST;
}

int AtomicFile::Commit() {
  int fd = fd_;
  // Forgotten before the close, so that Discard cannot close the same descriptor number a second
  // time.
  fd_ = -1;
  if (posix::close(fd) != 0 || posix::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    Discard();
    return RIDARIV_E_WRITE_DEST;
  }
  temporary_.clear();
  return RIDARIV_OK;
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
}

}  // namespace ridariv
