// GetVersionExA, reporting what Windows reports to a program that declares
// no compatibility in a manifest: Windows 8 (6.2, build 9200), NT family;
// and Sleep.
#include <errno.h>
#include <time.h>

#include <cstring>

#include "errors.h"

namespace {

using win32_layer::Fail;

// OSVERSIONINFOEXA is OSVERSIONINFOA followed by these fields.
constexpr DWORD kInfoExSize = sizeof(OSVERSIONINFOA) + 8;
constexpr WORD kSuiteSingleUserTerminalServer = 0x0100;
constexpr BYTE kNtWorkstation = 1;

}  // namespace

extern "C" {

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != kInfoExSize)
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);

  lpVersionInformation->dwMajorVersion = 6;
  lpVersionInformation->dwMinorVersion = 2;
  lpVersionInformation->dwBuildNumber = 9200;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
  if (size == kInfoExSize) {
    // wServicePackMajor, wServicePackMinor, wSuiteMask, wProductType, wReserved
    unsigned char* ex =
        reinterpret_cast<unsigned char*>(lpVersionInformation) + sizeof(OSVERSIONINFOA);
    const WORD zero = 0;
    std::memcpy(ex, &zero, 2);
    std::memcpy(ex + 2, &zero, 2);
    std::memcpy(ex + 4, &kSuiteSingleUserTerminalServer, 2);
    ex[6] = kNtWorkstation;
    ex[7] = 0;
  }
  return TRUE;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  struct timespec left = {static_cast<time_t>(dwMilliseconds / 1000),
                          static_cast<long>(dwMilliseconds % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // extern "C"
