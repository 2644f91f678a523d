/*
 * Reads a file's security descriptor into a 512-byte member buffer, or a heap block of the size
 * the system asks for, and applies it to another file; descriptor_ points into whichever buffer
 * served.
 */
#include "files/security.h"

#include <new>

#include "win32/syscalls.h"

namespace vavedad {

bool Security::Read(const char* path, SECURITY_INFORMATION parts) {
  descriptor_ = nullptr;
  DWORD needed = 0;
  if (win32::GetFileSecurityA(path, parts, local_, sizeof local_, &needed)) {
    descriptor_ = local_;
    return true;
  }
  if (win32::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
  large_.reset(new (std::nothrow) BYTE[needed]);
  if (!large_ || !win32::GetFileSecurityA(path, parts, large_.get(), needed, &needed)) return false;
  descriptor_ = large_.get();
  return true;
}

bool Security::GiveTo(const char* path) const {
  // With nothing read there is nothing to give, which counts as success.
  if (!descriptor_) return true;
  if (!win32::SetFileSecurityA(path, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                               descriptor_))
    win32::SetFileSecurityA(path, GROUP_SECURITY_INFORMATION, descriptor_);
  return win32::SetFileSecurityA(path, DACL_SECURITY_INFORMATION, descriptor_) != FALSE;
}

}  // namespace vavedad
