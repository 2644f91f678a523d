// Opening DIB blocks, with the fallback that the older Windows family needs.
#ifndef VAVEDAD_FRAME_LOCK_BLOCK_H
#define VAVEDAD_FRAME_LOCK_BLOCK_H

#include "win32/syscalls.h"

namespace vavedad {

// A pointer to the first byte of the block `handle` names, or null. Every
// successful call is paired with one GlobalUnlock of the same handle value.
void* LockBlock(void* handle);

// Whether the operating system reports the NT family. Asked afresh on every
// call.
bool IsNtFamily();

// A block opened with LockBlock for as long as the object lives: it ends
// with the one GlobalUnlock of the same handle value, also where the older
// family's fallback served. A block that did not open is not unlocked.
class BlockLock {
 public:
  explicit BlockLock(void* handle) : handle_(handle), pointer_(LockBlock(handle)) {}
  ~BlockLock() {
    if (pointer_) win32::GlobalUnlock(handle_);
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;

  explicit operator bool() const { return pointer_ != nullptr; }
  void* get() const { return pointer_; }

 private:
  void* const handle_;
  void* const pointer_;
};

}  // namespace vavedad

#endif  // VAVEDAD_FRAME_LOCK_BLOCK_H
