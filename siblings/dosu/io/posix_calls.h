// The one seam between the PDF library and the operating system.
//
// Every system call that our DOSU makes goes through this typed table of
// function pointers, as vavedad's own Win32 calls go through its table
// (win32/syscalls.h); qpdf reads and writes only through DOSU's file input and
// output, so its I/O is among them. The defaults are the system's functions; a
// test swaps entries (see testing/faults/sibling_fault_injector.h) to make a
// named call fail or write short, with no #ifdef in the library's code. The
// table is the library's own: DOSU never calls through vavedad's, and it exists
// only where the library is our build.
//
// The library calls posix::open(...), posix::pread(...) and so on.
#ifndef DOSU_POSIX_CALLS_H
#define DOSU_POSIX_CALLS_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "calls/call_table.h"
#include "dosu/dosu.h"

// X(result type, name, parameter list, argument list, result on failure)
#define DOSU_POSIX_CALLS(X)                                                                    \
  X(char*, realpath, (const char* path, char* resolved), (path, resolved), nullptr)            \
  X(int, stat, (const char* path, struct stat* info), (path, info), -1)                        \
  X(int, open, (const char* path, int flags, mode_t mode), (path, flags, mode), -1)            \
  X(ssize_t, pread, (int fd, void* buffer, size_t count, off_t offset),                        \
    (fd, buffer, count, offset), -1)                                                           \
  X(int, fstat, (int fd, struct stat* info), (fd, info), -1)                                   \
  X(int, flock, (int fd, int operation), (fd, operation), -1)                                  \
  X(ssize_t, write, (int fd, const void* buffer, size_t count), (fd, buffer, count), -1)       \
  X(ssize_t, copy_file_range,                                                                  \
    (int in, loff_t* in_offset, int out, loff_t* out_offset, size_t count, unsigned flags),    \
    (in, in_offset, out, out_offset, count, flags), -1)                                        \
  X(int, mkostemp, (char* pattern, int flags), (pattern, flags), -1)                           \
  X(int, fchown, (int fd, uid_t owner, gid_t group), (fd, owner, group), -1)                   \
  X(int, fchmod, (int fd, mode_t mode), (fd, mode), -1)                                        \
  X(int, sync_file_range, (int fd, off_t offset, off_t count, unsigned flags),                 \
    (fd, offset, count, flags), -1)                                                            \
  X(int, fsync, (int fd), (fd), -1)                                                            \
  X(int, close, (int fd), (fd), -1)                                                            \
  X(int, rename, (const char* from, const char* to), (from, to), -1)                           \
  X(int, unlink, (const char* path), (path), -1)                                               \
  X(int, fcntl, (int fd, int command, struct flock* lock), (fd, command, lock), -1)            \
  X(DIR*, opendir, (const char* path), (path), nullptr)                                        \
  X(struct dirent*, readdir, (DIR * directory), (directory), nullptr)                          \
  X(int, closedir, (DIR * directory), (directory), -1)                                         \
  X(ssize_t, listxattr, (const char* path, char* names, size_t size), (path, names, size), -1) \
  X(ssize_t, getxattr, (const char* path, const char* name, void* value, size_t size),         \
    (path, name, value, size), -1)                                                             \
  X(int, fsetxattr, (int fd, const char* name, const void* value, size_t size, int flags),     \
    (fd, name, value, size, flags), -1)

namespace dosu {
namespace posix {

// The table and all that goes with it (calls/call_table.h): Call, CallName,
// CanFail, Table, table(), defaults(), RestoreDefaults(), Default_<name>()
// and the calls themselves.
CALL_TABLE_DECLARE(DOSU_POSIX_CALLS, DOSU_EXPORT);

}  // namespace posix
}  // namespace dosu

#endif  // DOSU_POSIX_CALLS_H
