// The POSIX calls the layer's file functions share, retried on EINTR: a
// signal that interrupts them is no failure of the Win32 call.
#ifndef VAVEDAD_PLATFORM_WIN32_LINUX_POSIX_RETRY_H
#define VAVEDAD_PLATFORM_WIN32_LINUX_POSIX_RETRY_H

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>

namespace win32_layer {

// open(2) with the flags every open of the layer takes: no descriptor leaks
// into a child, and no terminal becomes the caller's.
inline int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// flock(2) that never waits: a share mode that conflicts fails at once, as
// on Windows.
inline int Flock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace win32_layer

#endif  // VAVEDAD_PLATFORM_WIN32_LINUX_POSIX_RETRY_H
