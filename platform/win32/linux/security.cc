// GetFileSecurityA and SetFileSecurityA.
//
// A Linux file's security is its owner, its group and its permission bits,
// which stand for the DACL. GetFileSecurityA gives them in a self-relative
// descriptor of the layer's own form, meant only for SetFileSecurityA: the
// Windows header's revision byte and control word, then which parts it
// holds, the owner's uid, the group's gid and the permission bits. Both
// calls follow links, to the file a link names.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "errors.h"
#include "security.h"

namespace {

using win32_layer::ErrorFromErrno;
using win32_layer::ErrorFromErrnoForPath;
using win32_layer::Fail;

constexpr BYTE kRevision = 1;           // SECURITY_DESCRIPTOR_REVISION
constexpr WORD kSelfRelative = 0x8000;  // SE_SELF_RELATIVE
constexpr DWORD kParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

struct Descriptor {
  BYTE revision;
  BYTE unused;
  WORD control;
  DWORD parts;
  DWORD owner;
  DWORD group;
  DWORD permissions;
};

}  // namespace

namespace win32_layer {

DWORD ApplySecurity(int fd, const void* descriptor) {
  Descriptor d;
  std::memcpy(&d, descriptor, sizeof d);
  if (d.revision != kRevision) return ERROR_INVALID_SECURITY_DESCR;
  const uid_t owner =
      d.parts & OWNER_SECURITY_INFORMATION ? static_cast<uid_t>(d.owner) : static_cast<uid_t>(-1);
  const gid_t group =
      d.parts & GROUP_SECURITY_INFORMATION ? static_cast<gid_t>(d.group) : static_cast<gid_t>(-1);
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      ::fchown(fd, owner, group) != 0) {
    if (errno != EPERM) return ErrorFromErrno(errno);
    return owner != static_cast<uid_t>(-1) ? ERROR_INVALID_OWNER : ERROR_INVALID_PRIMARY_GROUP;
  }
  if ((d.parts & DACL_SECURITY_INFORMATION) &&
      ::fchmod(fd, static_cast<mode_t>(d.permissions & 07777)) != 0)
    return ErrorFromErrno(errno);
  return 0;
}

}  // namespace win32_layer

extern "C" {

BOOL WINAPI GetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                             LPDWORD lpnLengthNeeded) {
  if (!lpFileName || !*lpFileName || !lpnLengthNeeded) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // The system ACL (SACL) needs a privilege that no process has here.
  if (RequestedInformation & SACL_SECURITY_INFORMATION)
    return Fail(ERROR_PRIVILEGE_NOT_HELD, FALSE);
  struct stat st;
  if (::stat(lpFileName, &st) != 0) return Fail(ErrorFromErrnoForPath(errno, lpFileName), FALSE);
  *lpnLengthNeeded = sizeof(Descriptor);
  if (!pSecurityDescriptor || nLength < sizeof(Descriptor))
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  const DWORD parts = RequestedInformation & kParts;
  Descriptor d = {};
  d.revision = kRevision;
  d.control = kSelfRelative;
  d.parts = parts;
  if (parts & OWNER_SECURITY_INFORMATION) d.owner = static_cast<DWORD>(st.st_uid);
  if (parts & GROUP_SECURITY_INFORMATION) d.group = static_cast<DWORD>(st.st_gid);
  if (parts & DACL_SECURITY_INFORMATION) d.permissions = st.st_mode & 07777;
  std::memcpy(pSecurityDescriptor, &d, sizeof d);
  return TRUE;
}

// Sets the parts asked for, each of which the descriptor must hold: the
// owner and group first, as a change of owner clears the set-id bits, then
// the permissions. An owner or group the process may not give fails.
BOOL WINAPI SetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  if (!lpFileName || !*lpFileName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (SecurityInformation & SACL_SECURITY_INFORMATION) return Fail(ERROR_PRIVILEGE_NOT_HELD, FALSE);
  if (!pSecurityDescriptor) return Fail(ERROR_INVALID_SECURITY_DESCR, FALSE);
  Descriptor d;
  std::memcpy(&d, pSecurityDescriptor, sizeof d);
  const DWORD parts = SecurityInformation & kParts;
  if (d.revision != kRevision || (d.parts & parts) != parts)
    return Fail(ERROR_INVALID_SECURITY_DESCR, FALSE);
  struct stat st;
  if (::stat(lpFileName, &st) != 0) return Fail(ErrorFromErrnoForPath(errno, lpFileName), FALSE);

  const uid_t owner =
      parts & OWNER_SECURITY_INFORMATION ? static_cast<uid_t>(d.owner) : static_cast<uid_t>(-1);
  const gid_t group =
      parts & GROUP_SECURITY_INFORMATION ? static_cast<gid_t>(d.group) : static_cast<gid_t>(-1);
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      ::chown(lpFileName, owner, group) != 0) {
    if (errno != EPERM) return Fail(ErrorFromErrno(errno), FALSE);
    return Fail(owner != static_cast<uid_t>(-1) && owner != st.st_uid
                    ? DWORD{ERROR_INVALID_OWNER}
                    : DWORD{ERROR_INVALID_PRIMARY_GROUP},
                FALSE);
  }
  if ((parts & DACL_SECURITY_INFORMATION) &&
      ::chmod(lpFileName, static_cast<mode_t>(d.permissions & 07777)) != 0)
    return Fail(ErrorFromErrno(errno), FALSE);
  return TRUE;
}

}  // extern "C"
