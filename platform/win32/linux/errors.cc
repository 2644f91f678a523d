/*
 * Keeps one last-error value per thread and translates errno values into Win32 codes.
 * ErrorFromErrno is a plain switch; ErrorFromErrnoForPath also looks at the file system for
 * ENOENT, which on Linux covers both a missing file and a missing directory above it.
 */
#include "errors.h"

#include <errno.h>
#include <sys/stat.h>

#include <string>

namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;

// Whether the directory that would hold `path` exists.
bool ParentDirectoryExists(const char* path) {
  // Trailing slashes go first, so that "/a/b/" yields "/a" and not "/a/b"; "/x" keeps its only
  // slash and yields "/".
  std::string parent(path);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const auto slash = parent.find_last_of('/');
  if (slash == std::string::npos) return true;  // the current directory
  parent.resize(slash == 0 ? 1 : slash);
  struct stat st;
  // A stat that fails for any reason, such as no search permission higher up, counts as a missing
  // directory.
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return t_last_error; }

void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

}  // extern "C"

namespace win32_layer {

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EWOULDBLOCK:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EFAULT:
      return ERROR_NOACCESS;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD ErrorFromErrnoForPath(int err, const char* path) {
  if (err != ENOENT) return ErrorFromErrno(err);
  try {
    return ParentDirectoryExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  } catch (...) {
    // Copying the path into a string can throw when memory runs out; the caller then gets the code
    // ErrorFromErrno gives for ENOENT.
    return ERROR_FILE_NOT_FOUND;
  }
}

}  // namespace win32_layer
