// Which file a handle or a path names, as the system tells files apart.
#ifndef VAVEDAD_FILES_FILE_IDENTITY_H
#define VAVEDAD_FILES_FILE_IDENTITY_H

#include "win32/win32.h"

namespace vavedad {

struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  DWORD attributes = 0;

  bool SameFileAs(const FileIdentity& other) const {
    return volume == other.volume && index_high == other.index_high && index_low == other.index_low;
  }
};

// The identity of the file `file` names; false (with the last error) if
// the system cannot tell it.
bool IdentityOf(HANDLE file, FileIdentity* identity);

// Whether `path` names the file that `file` is open on now: kYes; kNo where
// it names another file, or none (also, on Windows, where the file it named
// is being removed); kUnknown (with the last error) where that cannot be
// told.
enum class Naming { kYes, kNo, kUnknown };
Naming NamesFile(const char* path, HANDLE file);

}  // namespace vavedad

#endif  // VAVEDAD_FILES_FILE_IDENTITY_H
