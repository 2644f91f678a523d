#include "files/replace_lock.h"

#include "files/file_identity.h"
#include "files/handle.h"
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

// What became of a lock file that the caller may not open for writing.
enum class Unwritable { kGone, kNotYet, kStays };

// A lock file the caller may read but not write: another user's, made under
// a umask that let no one else write it, and left by a call of theirs that
// was killed (or that still holds it). Its holder, if any, is waited for
// with a shared lock of the same byte; then, as nobody holds it, it is
// removed while that shared lock is held, so that anyone given the lock on
// it meanwhile finds it gone from its name, and the name is taken anew.
// kNotYet where it cannot be opened at all (on Windows, one that is being
// removed); kStays, with the error, where it cannot be removed (another
// user's file in a directory with the sticky bit).
Unwritable RemoveUnwritable(const char* lock_path, DWORD* error) {
  const Handle look(win32::CreateFileA(lock_path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
  if (!look.valid()) {
    *error = win32::GetLastError();
    return *error == ERROR_FILE_NOT_FOUND ? Unwritable::kGone : Unwritable::kNotYet;
  }
  OVERLAPPED at = LockedByte();
  if (!win32::LockFileEx(look.get(), 0, 0, 1, 0, &at)) {
    *error = win32::GetLastError();
    return Unwritable::kStays;
  }
  const Naming naming = NamesFile(lock_path, look.get());
  if (naming == Naming::kNo) return Unwritable::kGone;
  if (naming == Naming::kYes && win32::DeleteFileA(lock_path)) return Unwritable::kGone;
  *error = win32::GetLastError();
  return Unwritable::kStays;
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
      if (error != ERROR_ACCESS_DENIED) break;
      const Unwritable unwritable = RemoveUnwritable(lock_path_, &error);
      if (unwritable == Unwritable::kGone) continue;
      if (unwritable == Unwritable::kStays) break;
      // Windows refuses to open a file that is being removed until its last
      // handle is closed.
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
