// The one seam between the picture library and the operating system.
//
// Every system call that ridariv makes goes through this typed table of
// function pointers, as vavedad's own Win32 calls go through its table
// (win32/syscalls.h); only clock_gettime and getpid, which cannot fail and
// only salt a temporary name when getrandom has failed, and pthread_sigmask,
// which cannot fail for the masks the worker pool gives it, are called
// directly.
// The defaults are the system's functions; a test swaps entries (see
// testing/faults/sibling_fault_injector.h) to make a named call fail or write
// short, with no #ifdef in the library's code. The table is the library's
// own: ridariv never calls through vavedad's, and it exists only where the
// library is our build.
//
// The library calls posix::open(...), posix::write(...) and so on.
#ifndef RIDARIV_POSIX_CALLS_H
#define RIDARIV_POSIX_CALLS_H

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>

#include "calls/call_table.h"
#include "ridariv/ridariv.h"

// X(result type, name, parameter list, argument list, result on failure)
// (pthread_create and pthread_setname_np report their failure as the
// result, an errno value.)
#define RIDARIV_POSIX_CALLS(X)                                                                    \
  X(int, open, (const char* path, int flags, mode_t mode), (path, flags, mode), -1)               \
  X(ssize_t, pread, (int fd, void* buffer, size_t count, off_t offset),                           \
    (fd, buffer, count, offset), -1)                                                              \
  X(ssize_t, write, (int fd, const void* buffer, size_t count), (fd, buffer, count), -1)          \
  X(int, fstat, (int fd, struct stat* info), (fd, info), -1)                                      \
  X(int, lstat, (const char* path, struct stat* info), (path, info), -1)                          \
  X(ssize_t, readlink, (const char* path, char* buffer, size_t size), (path, buffer, size), -1)   \
  X(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group), -1)                      \
  X(int, fchmod, (int fd, mode_t mode), (fd, mode), -1)                                           \
  X(int, fsync, (int fd), (fd), -1)                                                               \
  X(int, close, (int fd), (fd), -1)                                                               \
  X(int, rename, (const char* from, const char* to), (from, to), -1)                              \
  X(int, unlink, (const char* path), (path), -1)                                                  \
  X(void*, mmap, (void* address, size_t length, int protection, int flags, int fd, off_t offset), \
    (address, length, protection, flags, fd, offset), MAP_FAILED)                                 \
  X(int, munmap, (void* address, size_t length), (address, length), -1)                           \
  X(int, madvise, (void* address, size_t length, int advice), (address, length, advice), -1)      \
  X(ssize_t, getrandom, (void* buffer, size_t length, unsigned int flags),                        \
    (buffer, length, flags), -1)                                                                  \
  X(int, sched_getaffinity, (pid_t pid, size_t size, cpu_set_t * set), (pid, size, set), -1)      \
  X(int, pthread_create,                                                                          \
    (pthread_t * thread, const pthread_attr_t* attributes, void* (*start)(void*), void* arg),     \
    (thread, attributes, start, arg), EAGAIN)                                                     \
  X(int, pthread_setname_np, (pthread_t thread, const char* name), (thread, name), ERANGE)        \
  X(int, fcntl, (int fd, int command, struct flock* lock), (fd, command, lock), -1)               \
  X(DIR*, opendir, (const char* path), (path), nullptr)                                           \
  X(struct dirent*, readdir, (DIR * directory), (directory), nullptr)                             \
  X(int, closedir, (DIR * directory), (directory), -1)                                            \
  X(ssize_t, listxattr, (const char* path, char* list, size_t size), (path, list, size), -1)      \
  X(ssize_t, getxattr, (const char* path, const char* name, void* value, size_t size),            \
    (path, name, value, size), -1)                                                                \
  X(int, fsetxattr, (int fd, const char* name, const void* value, size_t size, int flags),        \
    (fd, name, value, size, flags), -1)

namespace ridariv {
namespace posix {

// The table and all that goes with it (calls/call_table.h): Call, CallName,
// CanFail, Table, table(), defaults(), RestoreDefaults(), Default_<name>()
// and the calls themselves.
CALL_TABLE_DECLARE(RIDARIV_POSIX_CALLS, RIDARIV_EXPORT);

}  // namespace posix
}  // namespace ridariv

#endif  // RIDARIV_POSIX_CALLS_H
