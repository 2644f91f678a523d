// The registry of open file handles that CreateFileA hands out: a value
// that was never returned, or was closed, is found in none of these, so the
// calls on handles refuse it with ERROR_INVALID_HANDLE.
#ifndef VAVEDAD_PLATFORM_WIN32_LINUX_HANDLES_H
#define VAVEDAD_PLATFORM_WIN32_LINUX_HANDLES_H

#include <memory>

#include "../win32.h"

namespace win32_layer {

// An open file. The descriptor closes with the last reference, so a read or
// write in progress on another thread keeps it valid through a concurrent
// CloseHandle.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }

  // Closes now; the errno of a failed close, or 0.
  int Close();

 private:
  int fd_;
};

// A new handle for fd, which it then owns; INVALID_HANDLE_VALUE (with the
// last error set, and fd closed) if none can be had.
HANDLE RegisterFile(int fd);

// The file a handle names, or null.
std::shared_ptr<File> FindFile(HANDLE handle);

// Takes the file out of the registry; null if the handle names none.
std::shared_ptr<File> RemoveFile(HANDLE handle);

}  // namespace win32_layer

#endif  // VAVEDAD_PLATFORM_WIN32_LINUX_HANDLES_H
