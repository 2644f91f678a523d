// A global memory block that the library owns.
#ifndef VAVEDAD_FRAME_OWNED_BLOCK_H
#define VAVEDAD_FRAME_OWNED_BLOCK_H

#include "win32/syscalls.h"

namespace vavedad {

// Releases its block with GlobalFree when it goes, or when it is given
// another, unless the block has been let go with Release.
class OwnedBlock {
 public:
  explicit OwnedBlock(void* handle = nullptr) : handle_(handle) {}
  ~OwnedBlock() { Reset(); }
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  void* get() const { return handle_; }

  // Frees the block held, if any, and takes `handle`.
  void Reset(void* handle = nullptr) {
    void* const old = handle_;
    handle_ = handle;
    if (old) win32::GlobalFree(old);
  }

  // Lets the block go unreleased and returns it.
  void* Release() {
    void* const handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  void* handle_;
};

}  // namespace vavedad

#endif  // VAVEDAD_FRAME_OWNED_BLOCK_H
