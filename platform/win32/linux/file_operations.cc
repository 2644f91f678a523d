// DeleteFileA, SetFileAttributesA, MoveFileA, MoveFileExA, ReplaceFileA and
// CopyFileA.
//
// A move replaces its destination only when asked to, and never a
// directory, a device, a read-only file or one that is held; without
// MOVEFILE_REPLACE_EXISTING it uses renameat2 with RENAME_NOREPLACE. Across
// file systems it copies and then unlinks, as MoveFile does for a file. Only a regular file is
// copied, and a copy that fails removes the destination it created. A file that anyone holds open,
// a CreateFileA opener of any share mode or the PDF library, cannot be deleted or moved, as on
// Windows a file opened without FILE_SHARE_DELETE cannot: the call takes the file with an exclusive
// flock, which fails while any flock is held, and keeps it until the file is gone from its name.
// One held without sharing cannot be copied either. A regular file without write permission stands
// for a read-only one: it moves, but is neither deleted nor replaced.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "errors.h"
#include "posix_retry.h"

namespace {

using win32_layer::ErrorFromErrno;
using win32_layer::ErrorFromErrnoForPath;
using win32_layer::Fail;
using win32_layer::Flock;
using win32_layer::OpenRetrying;

// The regular file at a path, taken for a delete or a move: while the claim
// lasts no CreateFileA opener gets the file, and a claim is had only while
// none holds it. A path that names no regular file (a link, a directory, a
// device), or one that cannot be opened to check, is not claimed and counts
// as free. A path that names nothing is no free file: a file created there
// a moment later would be deleted or moved unclaimed, held or not.
class Claim {
 public:
  Claim() = default;
  ~Claim() { Release(); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // 0, ERROR_SHARING_VIOLATION while the file is held, or, when `must_exist`
  // and nothing is at the path, the error that names the missing path.
  DWORD Take(const char* path, bool must_exist = true) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Release();
      struct stat named;
      if (::lstat(path, &named) != 0) return must_exist ? ErrorFromErrnoForPath(errno, path) : 0;
      if (!S_ISREG(named.st_mode)) return 0;
      fd_ = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      if (fd_ < 0 && errno == ENOENT) continue;  // gone since: look again
      if (fd_ < 0) return 0;
      if (Flock(fd_, LOCK_EX) != 0) {
        const bool held = errno == EWOULDBLOCK;
        Release();
        if (held) return ERROR_SHARING_VIOLATION;
        return 0;
      }
      // Still the file at the path, now that it is ours: else another took
      // its place meanwhile, and that one is claimed instead.
      struct stat claimed, now;
      if (::fstat(fd_, &claimed) == 0 && ::lstat(path, &now) == 0 && claimed.st_dev == now.st_dev &&
          claimed.st_ino == now.st_ino)
        return 0;
    }
    Release();
    return 0;
  }

  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Copies the rest of `in` to `out`: copy_file_range, then sendfile, then
// read and write, each falling back when the kernel or file system cannot.
// 0 or an errno value.
int CopyContents(int in, int out, off_t expected) {
  enum { kCopyRange, kSendFile, kReadWrite } method = kCopyRange;
  off_t copied = 0;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n;
    switch (method) {
      case kCopyRange:
        n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                      errno == EPERM)) {
          method = kSendFile;
          continue;
        }
        // Some pseudo files report 0 bytes to copy_file_range.
        if (n == 0 && copied == 0 && expected > 0) {
          method = kReadWrite;
          continue;
        }
        break;
      case kSendFile:
        n = ::sendfile(out, in, nullptr, size_t{1} << 30);
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
          method = kReadWrite;
          continue;
        }
        break;
      default: {
        n = ::read(in, buffer, sizeof buffer);
        for (ssize_t done = 0; n > 0 && done < n;) {
          const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
          if (w > 0) {
            done += w;
          } else if (w == 0) {
            return ENOSPC;
          } else if (errno != EINTR) {
            return errno;
          }
        }
        break;
      }
    }
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    copied += n;
  }
}

// Removes `path` if it is still the file open as `fd`.
void RemoveIfSame(const char* path, int fd) {
  struct stat open_st, path_st;
  if (::fstat(fd, &open_st) == 0 && ::lstat(path, &path_st) == 0 &&
      open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino)
    ::unlink(path);
}

// CopyFileA's work; a Win32 code, 0 on success. When `move_semantics`, an
// existing destination reports ERROR_ALREADY_EXISTS, as MoveFileA does.
// With `sync`, the copy is on the disk before the call returns.
DWORD Copy(const char* from, const char* to, bool fail_if_exists, bool move_semantics,
           bool sync = false) {
  const int in = OpenRetrying(from, O_RDONLY | O_NONBLOCK);
  if (in < 0) return ErrorFromErrnoForPath(errno, from);
  struct stat src;
  DWORD error = 0;
  if (::fstat(in, &src) != 0) {
    error = ErrorFromErrno(errno);
  } else if (!S_ISREG(src.st_mode)) {
    // A directory, a device or a FIFO is no file to copy: Windows refuses
    // them, and a device such as /dev/zero would never end.
    error = ERROR_ACCESS_DENIED;
  } else if (Flock(in, LOCK_SH) != 0) {
    // Held for the length of the copy, against a truncating opener.
    error = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno);
  } else {
    const int flags = ::fcntl(in, F_GETFL);
    if (flags < 0 || ::fcntl(in, F_SETFL, flags & ~O_NONBLOCK) != 0) error = ErrorFromErrno(errno);
  }
  if (error) {
    ::close(in);
    return error;
  }

  // The destination, created or else opened without truncating, so that a
  // clash (the same file, or one held without sharing) harms nothing.
  bool created = true;
  int out = OpenRetrying(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (out < 0 && errno == EEXIST) {
    if (fail_if_exists) {
      ::close(in);
      return move_semantics ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    }
    created = false;
    out = OpenRetrying(to, O_WRONLY);
  }
  if (out < 0) {
    error = ErrorFromErrnoForPath(errno, to);
    ::close(in);
    return error;
  }
  struct stat dst;
  // NOLINTNEXTLINE(bugprone-branch-clone): steps in turn, several of which report errno alike
  if (::fstat(out, &dst) != 0) {
    error = ErrorFromErrno(errno);
  } else if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    error = ERROR_SHARING_VIOLATION;  // the source is open, as on Windows
  } else if (!created && S_ISREG(dst.st_mode) && (dst.st_mode & 0222) == 0) {
    error = ERROR_ACCESS_DENIED;  // a read-only destination is not replaced
  } else if (Flock(out, LOCK_EX) != 0) {
    error = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno);
  } else if (!created && ::ftruncate(out, 0) != 0) {
    error = ErrorFromErrno(errno);
  } else if (int err = CopyContents(in, out, src.st_size)) {
    error = ErrorFromErrno(err);
  } else if (::fchmod(out, src.st_mode & 0777) != 0) {
    error = ErrorFromErrno(errno);
  } else if (sync && ::fsync(out) != 0) {
    error = ErrorFromErrno(errno);
  } else {
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    ::futimens(out, times);  // best effort, as the times are no part of the data
  }
  if (error && created) RemoveIfSame(to, out);
  if (::close(out) != 0 && errno != EINTR && !error) {
    error = ErrorFromErrno(errno);
    if (created) ::unlink(to);
  }
  ::close(in);
  return error;
}

// Puts a regular file's data on the disk; 0 or a Win32 code.
DWORD SyncFile(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const int fd = OpenRetrying(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return ErrorFromErrno(errno);
  const DWORD error = ::fsync(fd) == 0 ? 0 : ErrorFromErrno(errno);
  ::close(fd);
  return error;
}

// Puts the directory entry of `path` on the disk, as far as it can.
void SyncDirectoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string directory = !slash          ? std::string(".")
                                : slash == path ? std::string("/")
                                                : std::string(path, slash);
  const int fd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Whether the two are one file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// MoveFileExA's work (MoveFileA's with MOVEFILE_COPY_ALLOWED); a Win32 code.
DWORD Move(const char* from, const char* to, DWORD flags) {
  struct stat st;
  if (::lstat(from, &st) != 0) return ErrorFromErrnoForPath(errno, from);
  Claim claim;
  if (DWORD error = claim.Take(from)) return error;
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  const bool sync = (flags & MOVEFILE_WRITE_THROUGH) != 0;

  // What stands at `to` and may be replaced: a file, or a link, that no one
  // holds and that is not read-only. A directory, a device or a FIFO never.
  Claim replaced;
  struct stat dst;
  if (replace && ::lstat(to, &dst) == 0 && !SameFile(st, dst)) {
    if (S_ISDIR(st.st_mode) || (!S_ISREG(dst.st_mode) && !S_ISLNK(dst.st_mode)) ||
        (S_ISREG(dst.st_mode) && (dst.st_mode & 0222) == 0))
      return ERROR_ACCESS_DENIED;
    if (replaced.Take(to, /*must_exist=*/false)) return ERROR_ACCESS_DENIED;
  }
  if (sync) {
    if (DWORD error = SyncFile(from)) return error;
  }

  int err = 0;
  if (replace) {
    if (::rename(from, to) == 0) {
      if (sync) SyncDirectoryOf(to);
      return 0;
    }
    err = errno;
  } else {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
      if (sync) SyncDirectoryOf(to);
      return 0;
    }
    err = errno;
    if ((err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) && S_ISREG(st.st_mode)) {
      // No RENAME_NOREPLACE on this file system: a hard link fails on an
      // existing name just as surely.
      if (::link(from, to) == 0) {
        if (::unlink(from) == 0) {
          if (sync) SyncDirectoryOf(to);
          return 0;
        }
        err = errno;
        ::unlink(to);
        return ErrorFromErrno(err);
      }
      err = errno;
    }
    if (err == EEXIST) {
      // A file moved onto its own name: nothing to do, as on Windows.
      struct stat now;
      if (S_ISREG(st.st_mode) && st.st_nlink == 1 && ::lstat(to, &now) == 0 && SameFile(st, now))
        return 0;
      return ERROR_ALREADY_EXISTS;
    }
  }
  if (err == EXDEV) {
    // Another file system: copy, then remove the source, where the caller
    // allows it. A directory cannot move this way.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) return ERROR_NOT_SAME_DEVICE;
    // The copy holds the source itself, shared, for as long as it reads.
    claim.Release();
    replaced.Release();
    if (DWORD error = Copy(from, to, !replace, true, sync)) return error;
    if (::unlink(from) != 0) {
      // Leave one file, not two: the move has not happened.
      err = errno;
      ::unlink(to);
      return ErrorFromErrno(err);
    }
    return 0;
  }
  if (err == EISDIR || err == ENOTEMPTY || err == EEXIST) return ERROR_ACCESS_DENIED;
  // The source exists, so a missing name is the destination's directory.
  if (err == ENOENT) return ERROR_PATH_NOT_FOUND;
  return ErrorFromErrno(err);
}

}  // namespace

extern "C" {

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName || !*lpFileName) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  Claim claim;
  if (DWORD error = claim.Take(lpFileName)) return Fail(error, FALSE);
  // Windows will not delete a read-only file: one without write permission.
  struct stat st;
  if (::lstat(lpFileName, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
    return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (::unlink(lpFileName) != 0) {
    // Linux says EISDIR for a directory; Windows says access denied.
    return Fail(ErrorFromErrnoForPath(errno, lpFileName), FALSE);
  }
  return TRUE;
}

// Only the read-only attribute means anything here: set, it takes every
// write permission away; cleared, it gives the owner write permission back.
// Windows keeps the attribute on a directory without honouring it, so a
// directory is left as it is.
BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (!lpFileName || !*lpFileName) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  struct stat st;
  if (::stat(lpFileName, &st) != 0) return Fail(ErrorFromErrnoForPath(errno, lpFileName), FALSE);
  if (!S_ISREG(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  if (dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~mode_t(0222);
  } else if ((mode & 0222) == 0) {
    mode |= S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && ::chmod(lpFileName, mode) != 0)
    return Fail(ErrorFromErrno(errno), FALSE);
  return TRUE;
}

BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName || !*lpExistingFileName || !lpNewFileName || !*lpNewFileName)
    return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  constexpr DWORD kKnown =
      MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (dwFlags & ~kKnown) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (DWORD error = Move(lpExistingFileName, lpNewFileName, dwFlags)) return Fail(error, FALSE);
  return TRUE;
}

// The replacement takes the replaced file's name, and with it the replaced
// file's permissions and, as far as the process may set them, its owner and
// group: what Windows keeps of the replaced file's security. A link at the
// replaced name lends its file's permissions and is itself replaced, as a
// rename replaces it. With a backup name, the replaced file goes there.
BOOL WINAPI ReplaceFileA(LPCSTR lpReplacedFileName, LPCSTR lpReplacementFileName,
                         LPCSTR lpBackupFileName, DWORD dwReplaceFlags, LPVOID lpExclude,
                         LPVOID lpReserved) {
  if (!lpReplacedFileName || !*lpReplacedFileName || !lpReplacementFileName ||
      !*lpReplacementFileName || lpExclude || lpReserved ||
      (dwReplaceFlags & ~(REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS)))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  struct stat old;
  if (::stat(lpReplacedFileName, &old) != 0)
    return Fail(ErrorFromErrnoForPath(errno, lpReplacedFileName), FALSE);
  if (!S_ISREG(old.st_mode)) return Fail(ERROR_UNABLE_TO_REMOVE_REPLACED, FALSE);
  if ((old.st_mode & 0222) == 0) return Fail(ERROR_ACCESS_DENIED, FALSE);
  Claim replaced;
  if (DWORD error = replaced.Take(lpReplacedFileName)) return Fail(error, FALSE);

  const int fd = OpenRetrying(lpReplacementFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return Fail(errno == ENOENT ? ErrorFromErrnoForPath(errno, lpReplacementFileName)
                                : ERROR_UNABLE_TO_MOVE_REPLACEMENT,
                FALSE);
  }
  struct stat fresh;
  DWORD error = 0;
  if (::fstat(fd, &fresh) != 0 || !S_ISREG(fresh.st_mode) || fresh.st_dev != old.st_dev ||
      Flock(fd, LOCK_EX) != 0) {
    error = ERROR_UNABLE_TO_MOVE_REPLACEMENT;  // no file, another volume, or held
  } else {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0 && !(dwReplaceFlags & REPLACEFILE_IGNORE_ACL_ERRORS))
      error = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
  }
  if (!error && lpBackupFileName && *lpBackupFileName) {
    if (::rename(lpReplacedFileName, lpBackupFileName) != 0) {
      error = ERROR_UNABLE_TO_REMOVE_REPLACED;
    } else if (::rename(lpReplacementFileName, lpReplacedFileName) != 0) {
      // The replaced file is put back under its name where it can be.
      error = ::rename(lpBackupFileName, lpReplacedFileName) == 0
                  ? ERROR_UNABLE_TO_MOVE_REPLACEMENT
                  : ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
    }
  } else if (!error && ::rename(lpReplacementFileName, lpReplacedFileName) != 0) {
    error = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
  }
  ::close(fd);
  return error ? Fail(error, FALSE) : TRUE;
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !*lpExistingFileName || !lpNewFileName || !*lpNewFileName)
    return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  if (DWORD error = Copy(lpExistingFileName, lpNewFileName, bFailIfExists != 0, false))
    return Fail(error, FALSE);
  return TRUE;
}

}  // extern "C"
