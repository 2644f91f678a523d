// A file handle closed when it goes.
#ifndef VAVEDAD_FILES_HANDLE_H
#define VAVEDAD_FILES_HANDLE_H

#include "win32/syscalls.h"

namespace vavedad {

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  // Gives the handle up without closing it.
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Whether it closed cleanly (or was not open).
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || win32::CloseHandle(handle);
  }

 private:
  HANDLE handle_;
};

}  // namespace vavedad

#endif  // VAVEDAD_FILES_HANDLE_H
