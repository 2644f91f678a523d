// The lock that serialises the calls replacing one file, across threads and
// processes.
#ifndef VAVEDAD_FILES_REPLACE_LOCK_H
#define VAVEDAD_FILES_REPLACE_LOCK_H

#include "files/handle.h"
#include "files/paths.h"

namespace vavedad {

// Held from before the file is read until it has been replaced, so that a
// call that waited works on what the call before it left. It is an
// exclusive byte-range lock (LockFileEx) on a lock file "vak<16 hex>.lck"
// beside the file, named after the file (NameBeside): not on the file
// itself, which the replacement's rename takes away, and which Windows will
// not let a rename replace while anyone holds it open. The byte lies far
// past any real end of file, so the lock stops no reader or writer where
// locks are mandatory. The holder removes the lock file as it lets go; a
// waiter that is then given the lock on the removed file takes the one at
// the name instead. A lock goes with its handle, and so with a killed
// holder: the next caller takes over the lock file it left, or, where it
// may not open that file for writing (another user's), removes it once
// nobody holds it.
class ReplaceLock {
 public:
  ReplaceLock() = default;
  ~ReplaceLock() { Release(); }
  ReplaceLock(const ReplaceLock&) = delete;
  ReplaceLock& operator=(const ReplaceLock&) = delete;

  // Waits for the lock of the file at `path` (its final path). 0, or the
  // Win32 code of why the lock file cannot be had.
  DWORD Acquire(const char* path);
  void Release();

 private:
  Handle handle_;
  char lock_path_[kPathBuffer] = "";
};

}  // namespace vavedad

#endif  // VAVEDAD_FILES_REPLACE_LOCK_H
