#include "frame/lock_block.h"

#include <cstring>

#include "win32/syscalls.h"

namespace vavedad {

bool IsNtFamily() {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  return win32::GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void* LockBlock(void* handle) {
  if (void* pointer = win32::GlobalLock(handle)) return pointer;
  // Taken before the version query, which may set an error of its own.
  DWORD error = win32::GetLastError();
  if (IsNtFamily()) return nullptr;
  // The older family hands out fixed blocks whose handle is the pointer and
  // rejects locking them with one of these two codes.
  if (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_PARAMETER) return handle;
  return nullptr;
}

}  // namespace vavedad
