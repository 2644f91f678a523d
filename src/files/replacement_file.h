// The new file that takes an existing file's place (or an absent one's):
// written beside it, flushed, and then put at its name in one rename.
#ifndef VAVEDAD_FILES_REPLACEMENT_FILE_H
#define VAVEDAD_FILES_REPLACEMENT_FILE_H

#include "files/file_identity.h"
#include "files/handle.h"
#include "files/paths.h"
#include "files/security.h"

namespace vavedad {

// Made under the ReplaceLock of the file it replaces, which its name ties it
// to: "<prefix><16 hex>.tmp" beside the file (NameBeside), or "-n.tmp"
// where that name is held by a file that cannot be removed. A file found at
// the name is one that a call which ended without removing it left, as no
// call that is still running can hold the lock: it is removed and the name
// taken. The new file has the security of the file it replaces, and its
// extended attributes, from the moment it appears: it is never readable by
// more than that file. Until Commit, the file at the name keeps its bytes;
// the new file is removed on every way out that does not commit it.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { Discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the new file for `path` (a final path, whose lock the caller
  // holds), open for writing. `replaced` is a handle, open for reading, of
  // the file it replaces, whose identity is `replaced_identity`; or
  // INVALID_HANDLE_VALUE where there is none. 0, or the Win32 code of the
  // failure.
  DWORD Create(const char* path, const char* prefix, HANDLE replaced,
               const FileIdentity& replaced_identity);

  HANDLE handle() const { return file_.get(); }
  const char* path() const { return temp_; }

  // Closes the new file, so that another may open it as it wishes. 0 or
  // the Win32 code of a failed close.
  DWORD Close();

  // Flushes the new file to the disk, gives it the replaced file's security
  // once more (for whatever rewrote it since) and its read-only attribute,
  // and renames it over the path (or, where it replaces nothing, to the path
  // if nothing has come there), writing the rename through to the disk.
  // 0, or the Win32 code of the failure, after which the file at the path
  // is as it was and the new file is gone; *renaming says whether it was
  // the rename that failed (the file at the path cannot be replaced).
  DWORD Commit(bool* renaming);

 private:
  void Discard();

  char target_[kPathBuffer] = "";
  char temp_[kPathBuffer] = "";
  Handle file_;
  bool replaces_ = false;
  bool read_only_ = false;
};

}  // namespace vavedad

#endif  // VAVEDAD_FILES_REPLACEMENT_FILE_H
