// CreateFileA over POSIX descriptors; file_io.cc has the calls on the
// handles it returns.
//
// Share modes are flocks, so that they hold across processes: share mode 0
// is an exclusive flock and any other share mode a shared one, taken before
// an existing file is truncated. A second opener of a file held without
// sharing fails with ERROR_SHARING_VIOLATION and leaves the holder's bytes
// alone; a file held at all cannot be deleted or moved (file_operations.cc).
// A handle that shares deletion (FILE_SHARE_DELETE) takes no flock, so that
// it keeps no one from deleting or moving its file, or replacing it; unlike
// on Windows it keeps no opener out either. A file that CREATE_NEW makes is
// held from the moment it appears, and has from then on the security that
// lpSecurityAttributes gives it and the extended attributes of
// hTemplateFile (its access ACL among them).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "errors.h"
#include "handles.h"
#include "posix_retry.h"
#include "security.h"

namespace {

using win32_layer::ErrorFromErrno;
using win32_layer::ErrorFromErrnoForPath;
using win32_layer::Fail;
using win32_layer::Flock;

// Rounds of the two-step open of CREATE_ALWAYS and OPEN_ALWAYS.
constexpr int kOpenRounds = 4;

int OpenNoBlock(const char* path, int flags) {
  // O_NONBLOCK keeps a FIFO from stalling the open; it is cleared after.
  return win32_layer::OpenRetrying(path, flags | O_NONBLOCK, 0666);
}

// What a file that CreateFileA makes is given before it appears: the
// template's extended attributes and the security descriptor's parts.
struct NewFileSetup {
  int template_fd = -1;
  const void* descriptor = nullptr;

  bool wanted() const { return template_fd >= 0 || descriptor; }
  // 0 or a Win32 code.
  DWORD Apply(int fd) const {
    if (template_fd >= 0) CopyExtendedAttributes(template_fd, fd);
    return descriptor ? win32_layer::ApplySecurity(fd, descriptor) : 0;
  }

  // Every attribute the process may give; those it may not, or that the
  // file system cannot hold, are left out, as Windows leaves out what a
  // volume cannot hold.
  static void CopyExtendedAttributes(int from, int to) {
    char names[4096];
    const ssize_t length = ::flistxattr(from, names, sizeof names);
    for (ssize_t at = 0; length > 0 && at < length;) {
      const char* name = names + at;
      at += static_cast<ssize_t>(std::strlen(name)) + 1;
      char value[4096];
      const ssize_t size = ::fgetxattr(from, name, value, sizeof value);
      if (size >= 0) ::fsetxattr(to, name, value, static_cast<size_t>(size), 0);
    }
  }
};

// Creates `path`, which must not exist, already holding `lock` (0: none) on
// it and set up as `setup` says: the file is made unnamed in its directory,
// locked and set up, and then given its name, so that no other opener,
// delete or move can come between its creation and the lock, nor see it
// before its security is in place. Where the file system cannot make
// unnamed files, or there is no /proc to name one through, it is created
// (owner-only, if it is to be given security) and then locked and set up.
// -1 with errno on failure (EEXIST when the name is taken), or with
// *setup_error set when the setup failed.
int CreateLocked(const char* path, int access, int lock, const NewFileSetup& setup,
                 DWORD* setup_error) {
  const char* slash = std::strrchr(path, '/');
  if (access != O_RDONLY && (!slash || slash[1] != '\0')) {
    const std::string directory = !slash          ? std::string(".")
                                  : slash == path ? std::string("/")
                                                  : std::string(path, slash);
    const int fd = OpenNoBlock(directory.c_str(), access | O_TMPFILE);
    if (fd >= 0) {
      char self[32];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
      if (lock == 0 || Flock(fd, lock) == 0) {
        if (DWORD error = setup.Apply(fd)) {
          ::close(fd);
          *setup_error = error;
          return -1;
        }
        if (::linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return fd;
      }
      const int err = errno;
      ::close(fd);
      if (err != ENOENT && err != EOPNOTSUPP && err != EPERM) {
        errno = err;
        return -1;
      }
    } else if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
      return -1;  // no such directory, or none we may write to
    }
  }
  const int fd = win32_layer::OpenRetrying(path, access | O_CREAT | O_EXCL | O_NONBLOCK,
                                           setup.descriptor ? 0600 : 0666);
  if (fd >= 0 && setup.wanted()) {
    if (DWORD error = setup.Apply(fd)) {
      ::unlink(path);
      ::close(fd);
      *setup_error = error;
      return -1;
    }
  }
  return fd;
}

// Opens per the disposition without truncating; *existed tells whether the
// file was there. A file it creates is created holding `lock`. -1 with errno
// on failure.
int OpenForDisposition(const char* path, int access, int nofollow, DWORD disposition, int lock,
                       const NewFileSetup& setup, DWORD* setup_error, bool* existed) {
  switch (disposition) {
    case CREATE_NEW:
      *existed = false;
      return CreateLocked(path, access, lock, setup, setup_error);
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      *existed = true;
      return OpenNoBlock(path, access | nofollow);
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      // Two steps, to know whether the file was there (and to report 183).
      // Both fail at a link to nowhere (the first finds nothing, the second
      // finds the link), and at a file that keeps coming and going: after a
      // few rounds the file is opened or created as it stands, which through
      // a link creates the file it names, as Windows does.
      for (int round = 0; round < kOpenRounds; ++round) {
        int fd = OpenNoBlock(path, access | nofollow);
        if (fd >= 0 || errno != ENOENT) {
          *existed = true;
          return fd;
        }
        fd = CreateLocked(path, access, lock, setup, setup_error);
        if (fd >= 0 || *setup_error || errno != EEXIST) {
          *existed = false;
          return fd;
        }
        struct stat st;
        if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) break;
      }
      const int fd = OpenNoBlock(path, access | nofollow | O_CREAT);
      // Nothing to create the file in: a directory on the link's way is
      // missing, which Windows reports as a path not found.
      if (fd < 0 && errno == ENOENT) errno = ENOTDIR;
      struct stat st;
      // What was there has bytes; a file this call made has none.
      *existed = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0;
      return fd;
    }
    default:
      errno = EINVAL;
      return -1;
  }
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (!lpFileName || !*lpFileName) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  NewFileSetup setup;
  if (lpSecurityAttributes) setup.descriptor = lpSecurityAttributes->lpSecurityDescriptor;
  std::shared_ptr<win32_layer::File> template_file;
  if (hTemplateFile && hTemplateFile != INVALID_HANDLE_VALUE) {
    template_file = win32_layer::FindFile(hTemplateFile);
    if (!template_file) return Fail(ERROR_INVALID_HANDLE, INVALID_HANDLE_VALUE);
    setup.template_fd = template_file->fd();
  }

  const bool read = (dwDesiredAccess & GENERIC_READ) != 0;
  bool write = (dwDesiredAccess & GENERIC_WRITE) != 0;
  const bool truncates =
      dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
  if (truncates) write = true;  // ftruncate needs a writable descriptor
  const int access = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;

  const int lock = dwShareMode & FILE_SHARE_DELETE ? 0 : dwShareMode == 0 ? LOCK_EX : LOCK_SH;
  bool existed = false;
  DWORD setup_error = 0;
  // A link itself, not the file it names, as FILE_FLAG_OPEN_REPARSE_POINT
  // asks: here, that a link is refused (ERROR_CANT_RESOLVE_FILENAME).
  const int nofollow = dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT ? O_NOFOLLOW : 0;
  const int fd = OpenForDisposition(lpFileName, access, nofollow, dwCreationDisposition, lock,
                                    setup, &setup_error, &existed);
  if (fd < 0) {
    return Fail(setup_error ? setup_error : ErrorFromErrnoForPath(errno, lpFileName),
                INVALID_HANDLE_VALUE);
  }

  // A failed call leaves no file behind that it made.
  auto fail = [fd, existed, lpFileName](DWORD error) {
    struct stat made, named;
    if (!existed && ::fstat(fd, &made) == 0 && ::lstat(lpFileName, &named) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino)
      ::unlink(lpFileName);
    ::close(fd);
    return Fail(error, INVALID_HANDLE_VALUE);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(ErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  // A file without write permission is a read-only one, which Windows will
  // not open for writing, whoever asks (root included).
  if (write && existed && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
    return fail(ERROR_ACCESS_DENIED);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(ErrorFromErrno(errno));

  if (lock != 0 && Flock(fd, lock) != 0)
    return fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno));
  if (truncates && existed && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
    return fail(ErrorFromErrno(errno));

  HANDLE handle = win32_layer::RegisterFile(fd);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  const bool reports_existing =
      existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  ::SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // extern "C"
