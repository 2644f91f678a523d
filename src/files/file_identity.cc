#include "files/file_identity.h"

#include "files/handle.h"
#include "win32/syscalls.h"

namespace vavedad {

bool IdentityOf(HANDLE file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!win32::GetFileInformationByHandle(file, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index_high = info.nFileIndexHigh;
  identity->index_low = info.nFileIndexLow;
  identity->attributes = info.dwFileAttributes;
  return true;
}

Naming NamesFile(const char* path, HANDLE file) {
  const Handle named(win32::CreateFileA(path, GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!named.valid()) {
    const DWORD error = win32::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED ? Naming::kNo
                                                                         : Naming::kUnknown;
  }
  FileIdentity at_path, open;
  if (!IdentityOf(named.get(), &at_path) || !IdentityOf(file, &open)) return Naming::kUnknown;
  return at_path.SameFileAs(open) ? Naming::kYes : Naming::kNo;
}

}  // namespace vavedad
