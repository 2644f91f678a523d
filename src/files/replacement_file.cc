#include "files/replacement_file.h"

#include <cstring>

#include "win32/syscalls.h"

namespace vavedad {
namespace {

// Names tried before giving up, when files that cannot be removed hold the
// first ones.
constexpr int kNames = 16;

bool FileExists(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// Deletes a file of our own, which may carry the read-only attribute of the
// file whose security it was given, which Windows will not delete.
bool DeleteOwnFile(const char* name) {
  if (win32::DeleteFileA(name)) return true;
  if (win32::GetLastError() != ERROR_ACCESS_DENIED) return false;
  return win32::SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL) && win32::DeleteFileA(name);
}

}  // namespace

DWORD ReplacementFile::Create(const char* path, const char* prefix, HANDLE replaced,
                              const FileIdentity& replaced_identity) {
  Discard();
  const size_t length = strnlen(path, kPathBuffer);
  if (length >= kPathBuffer) return ERROR_FILENAME_EXCED_RANGE;
  std::memcpy(target_, path, length + 1);
  replaces_ = replaced != INVALID_HANDLE_VALUE;
  read_only_ = replaces_ && (replaced_identity.attributes & FILE_ATTRIBUTE_READONLY) != 0;

  // The replaced file's permissions (its DACL) from the start; its owner
  // and group only as the process may give them, at Commit.
  // Without it the new file would be readable by whoever the directory's
  // defaults let read it, which may be more than the replaced file.
  Security security;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (replaces_) {
    if (!security.Read(path, DACL_SECURITY_INFORMATION)) {
      const DWORD error = win32::GetLastError();
      return error != 0 ? error : DWORD{ERROR_GEN_FAILURE};
    }
    attributes.lpSecurityDescriptor = security.descriptor();
  }
  DWORD error = ERROR_FILE_EXISTS;
  for (int n = 0; n < kNames; ++n) {
    if (!NameBeside(path, prefix, n, ".tmp", temp_)) return ERROR_FILENAME_EXCED_RANGE;
    for (int attempt = 0; attempt < 2; ++attempt) {
      file_.Reset(win32::CreateFileA(
          temp_, GENERIC_WRITE, 0, attributes.lpSecurityDescriptor ? &attributes : nullptr,
          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, replaces_ ? replaced : nullptr));
      if (file_.valid()) break;
      error = win32::GetLastError();
      // A leftover: removed, and the name tried again.
      if (!FileExists(error) || !DeleteOwnFile(temp_)) break;
    }
    if (file_.valid()) break;
    if (!FileExists(error)) break;
  }
  if (!file_.valid()) {
    temp_[0] = '\0';
    return error != 0 ? error : DWORD{ERROR_GEN_FAILURE};
  }
  // The attributes came from the replaced file: the new one must stay
  // writable, and replaceable by whoever rewrites it, until Commit.
  if (read_only_ && !win32::SetFileAttributesA(temp_, FILE_ATTRIBUTE_NORMAL)) {
    error = win32::GetLastError();
    Discard();
    return error != 0 ? error : DWORD{ERROR_GEN_FAILURE};
  }
  return 0;
}

DWORD ReplacementFile::Close() {
  if (file_.Close()) return 0;
  const DWORD error = win32::GetLastError();
  return error != 0 ? error : DWORD{ERROR_GEN_FAILURE};
}

DWORD ReplacementFile::Commit(bool* renaming) {
  *renaming = false;
  auto failed = [this] {
    const DWORD error = win32::GetLastError();
    Discard();
    return error != 0 ? error : DWORD{ERROR_GEN_FAILURE};
  };
  // On the disk before it takes the replaced file's name, against a power
  // cut.
  if (!file_.valid()) {
    file_.Reset(win32::CreateFileA(temp_, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.valid()) return failed();
  }
  if (!win32::FlushFileBuffers(file_.get())) return failed();
  if (!file_.Close()) return failed();
  if (replaces_) {
    Security security;
    if (!security.Read(target_, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                    DACL_SECURITY_INFORMATION) ||
        !security.GiveTo(temp_))
      return failed();
    if (read_only_ && !win32::SetFileAttributesA(temp_, FILE_ATTRIBUTE_READONLY)) return failed();
  }
  // A read-only file is not replaced: its attribute goes for the rename,
  // and comes back if the rename fails.
  if (read_only_ && !win32::SetFileAttributesA(target_, FILE_ATTRIBUTE_NORMAL)) return failed();
  // Where there was nothing, nothing is replaced: not a file that came
  // meanwhile, nor a link to nowhere.
  const DWORD replace = replaces_ ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!win32::MoveFileExA(temp_, target_, replace | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = win32::GetLastError();
    if (read_only_) win32::SetFileAttributesA(target_, FILE_ATTRIBUTE_READONLY);
    win32::SetLastError(error);
    *renaming = true;
    return failed();
  }
  temp_[0] = '\0';
  return 0;
}

void ReplacementFile::Discard() {
  file_.Close();
  if (temp_[0] == '\0') return;
  // One failure (another program briefly holding the file) is ridden out.
  if (!DeleteOwnFile(temp_)) DeleteOwnFile(temp_);
  temp_[0] = '\0';
}

}  // namespace vavedad
