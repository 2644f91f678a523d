#include "files/replace_lock.h"

#include "files/file_identity.h"
#include "win32/syscalls.h"

namespace vavedad {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Rounds of opening the lock file and taking the lock before giving up:
// each either waits its turn or finds the file it was given removed (by a
// holder letting go), or, on Windows, still being removed.
constexpr int kRounds = 50;

OVERLAPPED LockedByte() {
  OVERLAPPED at = {};
  at.Offset = 0xFFFFFF00u;
  at.OffsetHigh = 0x7FFFFFFFu;
  return at;
}

}  // namespace

DWORD ReplaceLock::Acquire(const char* path) {
  Release();
  if (!NameBeside(path, "vak", 0, ".lck", lock_path_)) return ERROR_FILENAME_EXCED_RANGE;
  DWORD error = ERROR_GEN_FAILURE;
  for (int round = 0; round < kRounds; ++round) {
    // Not through a link: one that another user put at the name would have
    // the lock file made or opened wherever it leads.
    Handle lock(win32::CreateFileA(lock_path_, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                   OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!lock.valid()) {
      error = win32::GetLastError();
      // Windows refuses to open a file that is being removed until its last
      // handle is closed.
      if (error != ERROR_ACCESS_DENIED) break;
      win32::Sleep(1);
      continue;
    }
    OVERLAPPED at = LockedByte();
    if (!win32::LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      error = win32::GetLastError();
      break;
    }
    const Naming naming = NamesFile(lock_path_, lock.get());
    if (naming == Naming::kYes) {
      handle_.Reset(lock.Release());
      return 0;
    }
    if (naming == Naming::kUnknown) {
      error = win32::GetLastError();
      break;
    }
    error = ERROR_SHARING_VIOLATION;
  }
  lock_path_[0] = '\0';
  return error != 0 ? error : DWORD{ERROR_GEN_FAILURE};
}

void ReplaceLock::Release() {
  if (!handle_.valid()) return;
  // Removed while still held, so that whoever is given the lock next sees
  // that it is no longer the file at the name. One that cannot be removed
  // is taken over by the next caller.
  win32::DeleteFileA(lock_path_);
  handle_.Close();
  lock_path_[0] = '\0';
}

}  // namespace vavedad
