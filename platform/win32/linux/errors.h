// The calling thread's last error, and the Win32 code for an errno value.
#ifndef VAVEDAD_PLATFORM_WIN32_LINUX_ERRORS_H
#define VAVEDAD_PLATFORM_WIN32_LINUX_ERRORS_H

#include "../win32.h"

namespace win32_layer {

// Codes the layer reports that the shared header has no name for.
constexpr DWORD kErrorDiscarded = 157;  // ERROR_DISCARDED

// The Win32 code closest to an errno value.
DWORD ErrorFromErrno(int err);

// As ErrorFromErrno, for a call on `path`: ENOENT becomes
// ERROR_PATH_NOT_FOUND when the directory that should hold `path` is itself
// missing, and ERROR_FILE_NOT_FOUND otherwise.
DWORD ErrorFromErrnoForPath(int err, const char* path);

// Sets the last error and returns `result`, for one-line failure returns.
template <typename T>
T Fail(DWORD error, T result) {
  ::SetLastError(error);
  return result;
}

}  // namespace win32_layer

#endif  // VAVEDAD_PLATFORM_WIN32_LINUX_ERRORS_H
