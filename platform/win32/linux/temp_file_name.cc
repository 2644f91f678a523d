// GetTempFileNameA: "<dir>/<prefix><hex>.tmp", with at most three
// characters of the prefix and the number in upper-case hex without leading
// zeros ("vak1A2B.tmp", "vak7.tmp"), as Windows writes it.
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "errors.h"

namespace {

using win32_layer::ErrorFromErrno;
using win32_layer::Fail;

// The longest directory that leaves room for the name, as on Windows.
constexpr size_t kMaxDirectory = MAX_PATH - 14;

// A starting number that differs between processes, threads and calls, so
// that callers seldom clash and walk the range.
unsigned StartingNumber() {
  static std::atomic<unsigned> calls{0};
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  unsigned seed = static_cast<unsigned>(ts.tv_nsec / 1000) ^
                  static_cast<unsigned>(ts.tv_sec) * 2654435761u ^
                  static_cast<unsigned>(::getpid()) * 40503u ^
                  calls.fetch_add(1, std::memory_order_relaxed) * 7919u;
  seed = (seed ^ (seed >> 16)) & 0xFFFF;
  return seed ? seed : 1;
}

}  // namespace

extern "C" {

UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                             LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) return Fail(ERROR_INVALID_PARAMETER, 0u);
  const size_t dir_length = std::strlen(lpPathName);
  if (dir_length > kMaxDirectory) return Fail(ERROR_BUFFER_OVERFLOW, 0u);

  // An empty directory is the current one.
  char stem[MAX_PATH];
  const char* separator = dir_length == 0 || lpPathName[dir_length - 1] == '/' ? "" : "/";
  const char* prefix = lpPrefixString ? lpPrefixString : "";
  std::snprintf(stem, sizeof stem, "%s%s%.3s", lpPathName, separator, prefix);

  // At most kMaxDirectory + 1 + 3 + 4 + 4 characters: within MAX_PATH.
  // Sized past MAX_PATH only so the compiler can see no truncation.
  char name[MAX_PATH + 16];
  auto format = [&](unsigned number) {
    std::snprintf(name, sizeof name, "%s%X.tmp", stem, number & 0xFFFFu);
  };
  // Only the low 16 bits count; with none set, a new file is made.
  uUnique &= 0xFFFFu;
  if (uUnique != 0) {
    format(uUnique);
    std::memcpy(lpTempFileName, name, std::strlen(name) + 1);
    return uUnique;
  }

  unsigned number = StartingNumber();
  for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
    format(number);
    int fd;
    do {
      fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(lpTempFileName, name, std::strlen(name) + 1);
      ::SetLastError(ERROR_SUCCESS);
      return number;
    }
    if (errno != EEXIST) {
      // The directory is missing or not a directory: "the directory name is
      // invalid", as Windows reports it here (not ERROR_PATH_NOT_FOUND).
      const DWORD error =
          errno == ENOENT || errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno);
      return Fail(error, 0u);
    }
    number = number == 0xFFFF ? 1 : number + 1;
  }
  return Fail(ERROR_FILE_EXISTS, 0u);
}

}  // extern "C"
