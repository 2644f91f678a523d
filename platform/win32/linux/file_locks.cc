// LockFileEx, UnlockFileEx and GetFileInformationByHandle.
//
// A byte-range lock is an open-file-description lock (F_OFD_SETLK), which
// belongs to the handle, as a Windows lock belongs to its file object: two
// handles conflict whether one process holds them or two, and a lock goes
// with its handle's close or its process's end. These locks are apart from
// the flocks that stand for share modes, so a lock neither keeps a file
// from being opened nor is kept out by an open. As on Linux, and unlike on
// Windows, a lock only stops other locks, not reads and writes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "errors.h"
#include "handles.h"

namespace {

using win32_layer::ErrorFromErrno;
using win32_layer::Fail;

// The range an OVERLAPPED and a length name, as a struct flock; false if
// it reaches past what an off_t can say.
bool Range(const OVERLAPPED* overlapped, DWORD low, DWORD high, short type, struct flock* lock) {
  const std::uint64_t start = std::uint64_t{overlapped->OffsetHigh} << 32 | overlapped->Offset;
  const std::uint64_t length = std::uint64_t{high} << 32 | low;
  constexpr std::uint64_t kMax = INT64_MAX;
  if (length == 0 || start > kMax || length > kMax - start) return false;
  *lock = {};
  lock->l_type = type;
  lock->l_whence = SEEK_SET;
  lock->l_start = static_cast<off_t>(start);
  lock->l_len = static_cast<off_t>(length);
  return true;
}

// FILETIME: 100-nanosecond intervals since 1601.
FILETIME FileTime(const struct timespec& when) {
  constexpr std::int64_t kUnixEpoch = 116444736000000000;  // 1970 in FILETIME
  const std::uint64_t ticks = static_cast<std::uint64_t>(
      kUnixEpoch + std::int64_t{when.tv_sec} * 10000000 + when.tv_nsec / 100);
  return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

extern "C" {

BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                       DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
  std::shared_ptr<win32_layer::File> file = win32_layer::FindFile(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
  struct flock lock;
  const short type = dwFlags & LOCKFILE_EXCLUSIVE_LOCK ? F_WRLCK : F_RDLCK;
  if (dwReserved != 0 || !lpOverlapped ||
      (dwFlags & ~(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) ||
      !Range(lpOverlapped, nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh, type, &lock))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const int command = dwFlags & LOCKFILE_FAIL_IMMEDIATELY ? F_OFD_SETLK : F_OFD_SETLKW;
  int rc;
  do {
    rc = ::fcntl(file->fd(), command, &lock);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return TRUE;
  // A lock another handle holds; a handle without the access the lock
  // needs (read for a shared one, write for an exclusive one).
  if (errno == EAGAIN || errno == EACCES) return Fail(ERROR_LOCK_VIOLATION, FALSE);
  return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno), FALSE);
}

BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
  std::shared_ptr<win32_layer::File> file = win32_layer::FindFile(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
  struct flock lock;
  if (dwReserved != 0 || !lpOverlapped ||
      !Range(lpOverlapped, nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh, F_UNLCK, &lock))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (::fcntl(file->fd(), F_OFD_SETLK, &lock) != 0) return Fail(ErrorFromErrno(errno), FALSE);
  return TRUE;
}

// The volume serial number folds the device number into 32 bits; the file
// index is the inode number, which together with it names the file.
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile,
                                       LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  std::shared_ptr<win32_layer::File> file = win32_layer::FindFile(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpFileInformation) return Fail(ERROR_NOACCESS, FALSE);
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return Fail(ErrorFromErrno(errno), FALSE);
  BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
  // A file without write permission is a read-only one, as CreateFileA has it.
  info.dwFileAttributes = S_ISDIR(st.st_mode)        ? 0x10u  // FILE_ATTRIBUTE_DIRECTORY
                          : (st.st_mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY
                                                     : FILE_ATTRIBUTE_NORMAL;
  info.ftCreationTime = FileTime(st.st_mtim);
  info.ftLastAccessTime = FileTime(st.st_atim);
  info.ftLastWriteTime = FileTime(st.st_mtim);
  const std::uint64_t device = st.st_dev;
  info.dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info.nFileSizeLow = static_cast<DWORD>(size);
  info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const std::uint64_t inode = st.st_ino;
  info.nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  info.nFileIndexLow = static_cast<DWORD>(inode);
  return TRUE;
}

}  // extern "C"
