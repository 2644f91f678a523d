// The calls on the file handles that CreateFileA returns: ReadFile,
// WriteFile, FlushFileBuffers, GetFileType, GetFinalPathNameByHandleA and
// CloseHandle. A handle that was never returned, or was closed, is refused
// with ERROR_INVALID_HANDLE.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "errors.h"
#include "handles.h"

namespace {

using win32_layer::ErrorFromErrno;
using win32_layer::Fail;
using win32_layer::File;
using win32_layer::FindFile;

// Whether the descriptor was opened with write access.
bool Writable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

extern "C" {

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  std::shared_ptr<File> file = FindFile(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (lpOverlapped) return Fail(ERROR_INVALID_PARAMETER, FALSE);  // no overlapped I/O here
  if (!lpBuffer && nNumberOfBytesToRead) return Fail(ERROR_NOACCESS, FALSE);

  // A file gives all that was asked for up to its end, as on Windows; a
  // pipe or a device gives what it has, and 0 bytes is the end.
  struct stat st;
  const bool regular = ::fstat(file->fd(), &st) == 0 && S_ISREG(st.st_mode);
  char* data = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToRead) {
    const ssize_t n = ::read(file->fd(), data + done, nNumberOfBytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A descriptor opened without read access: Windows says access denied.
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno), FALSE);
    }
    done += static_cast<DWORD>(n);
    if (n == 0 || !regular) break;
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  std::shared_ptr<File> file = FindFile(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (lpOverlapped) return Fail(ERROR_INVALID_PARAMETER, FALSE);  // no overlapped I/O here
  if (!lpBuffer && nNumberOfBytesToWrite) return Fail(ERROR_NOACCESS, FALSE);

  const char* data = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    const ssize_t n = ::write(file->fd(), data + done, nNumberOfBytesToWrite - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A descriptor opened without write access: Windows says access denied.
    const DWORD error = n == 0           ? ERROR_DISK_FULL
                        : errno == EBADF ? ERROR_ACCESS_DENIED
                                         : ErrorFromErrno(errno);
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return Fail(error, FALSE);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

// The file's data on the disk. Windows asks for write access; a pipe or a
// device has nothing to flush.
BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<File> file = FindFile(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!Writable(file->fd())) return Fail(ERROR_ACCESS_DENIED, FALSE);
  int rc;
  do {
    rc = ::fsync(file->fd());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINVAL && errno != EROFS) return Fail(ErrorFromErrno(errno), FALSE);
  return TRUE;
}

// A regular file is a disk file. Every device, a block device included,
// is a character file: it is written in place and is no file on a disk
// that could be replaced.
DWORD WINAPI GetFileType(HANDLE hFile) {
  std::shared_ptr<File> file = FindFile(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE, DWORD{FILE_TYPE_UNKNOWN});
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return Fail(ErrorFromErrno(errno), DWORD{FILE_TYPE_UNKNOWN});
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return Fail(NO_ERROR, DWORD{FILE_TYPE_UNKNOWN});
}

// The path the file has now, with every link resolved: its length, or,
// when the buffer is too small, the size it needs with the terminator.
// A file that no path names any more (deleted while open) has none.
DWORD WINAPI GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags) {
  std::shared_ptr<File> file = FindFile(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE, DWORD{0});
  // Only the normalised DOS form, the default, is made here.
  if (dwFlags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS))
    return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file->fd());
  char path[4096];
  const ssize_t n = ::readlink(self, path, sizeof path - 1);
  if (n <= 0) return Fail(n < 0 ? ErrorFromErrno(errno) : ERROR_GEN_FAILURE, DWORD{0});
  if (static_cast<size_t>(n) == sizeof path - 1) return Fail(ERROR_FILENAME_EXCED_RANGE, DWORD{0});
  path[n] = '\0';
  struct stat open_st, named_st;
  if (::fstat(file->fd(), &open_st) != 0 || ::stat(path, &named_st) != 0 ||
      open_st.st_dev != named_st.st_dev || open_st.st_ino != named_st.st_ino)
    return Fail(ERROR_FILE_NOT_FOUND, DWORD{0});
  const DWORD length = static_cast<DWORD>(n);
  if (!lpszFilePath || cchFilePath <= length) return length + 1;
  std::memcpy(lpszFilePath, path, length + 1);
  return length;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  // INVALID_HANDLE_VALUE is also the current process's pseudo handle, whose
  // closing Windows documents as having no effect: it succeeds.
  if (hObject == INVALID_HANDLE_VALUE) return TRUE;
  std::shared_ptr<File> file = win32_layer::RemoveFile(hObject);
  if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Another thread may still be using it; it then closes last.
  if (file.use_count() > 1) return TRUE;
  const int err = file->Close();
  return err ? Fail(ErrorFromErrno(err), FALSE) : TRUE;
}

}  // extern "C"
