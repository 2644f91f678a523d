#include "handles.h"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "errors.h"
#include "layer_stats.h"

namespace win32_layer {
namespace {

struct Handles {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<File>> files;
  uintptr_t last = 0;
};

Handles& TheHandles() {
  static Handles* h = new Handles;  // never destroyed: handles may outlive statics
  return *h;
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

int File::Close() {
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR.
  return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

HANDLE RegisterFile(int fd) {
  try {
    auto file = std::make_shared<File>(fd);
    Handles& h = TheHandles();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Multiples of 4 as on Windows; never 0 or INVALID_HANDLE_VALUE, and a
    // value is not reused while the process lives.
    h.last += 4;
    h.files.emplace(h.last, std::move(file));
    return reinterpret_cast<HANDLE>(h.last);
  } catch (...) {
    ::close(fd);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
}

std::shared_ptr<File> FindFile(HANDLE handle) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.files.find(reinterpret_cast<uintptr_t>(handle));
  return it == h.files.end() ? nullptr : it->second;
}

std::shared_ptr<File> RemoveFile(HANDLE handle) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  auto it = h.files.find(reinterpret_cast<uintptr_t>(handle));
  if (it == h.files.end()) return nullptr;
  std::shared_ptr<File> file = std::move(it->second);
  h.files.erase(it);
  return file;
}

}  // namespace win32_layer

extern "C" size_t Win32Layer_OpenHandles(void) {
  win32_layer::Handles& h = win32_layer::TheHandles();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.files.size();
}
