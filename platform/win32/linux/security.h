// The layer's security descriptors, for the calls that apply one to a file
// they have open (CreateFileA's lpSecurityAttributes).
#ifndef VAVEDAD_PLATFORM_WIN32_LINUX_SECURITY_H
#define VAVEDAD_PLATFORM_WIN32_LINUX_SECURITY_H

#include "../win32.h"

namespace win32_layer {

// Gives the open file `fd` every part that `descriptor` (one of
// GetFileSecurityA's) holds: the owner and group, then the permissions.
// 0, or the Win32 code of what could not be set.
DWORD ApplySecurity(int fd, const void* descriptor);

}  // namespace win32_layer

#endif  // VAVEDAD_PLATFORM_WIN32_LINUX_SECURITY_H
