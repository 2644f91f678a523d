#include <cstring>
#include <memory>
#include <new>

#include "dosu/dosu.h"
#include "vavedad/vavedad.h"
#include "win32/syscalls.h"

namespace {

constexpr size_t kPathBuffer = 1024;

// The most GetTempFileNameA adds to the directory: a separator, "vak", four
// hex digits, ".tmp" and the terminator.
constexpr size_t kTempNameTail = 1 + 3 + 4 + 4 + 1;

static_assert(VAVEDAD_ADDPDF_OPEN_FAILED == static_cast<int>(0x80020009u), "DISP_E_EXCEPTION");

constexpr DWORD kCopyChunk = 1u << 20;

// Deletes a file of our own: the copy of the source, or the former target
// once merged. Either may carry the read-only attribute of the file it came
// from, which Windows will not delete; as the file is ours, the attribute is
// cleared and the delete tried again.
bool DeleteOwnFile(const char* name) {
  if (win32::DeleteFileA(name)) return true;
  if (win32::GetLastError() != ERROR_ACCESS_DENIED) return false;
  return win32::SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL) && win32::DeleteFileA(name);
}

// Puts the former target, kept under temp_name, back at targetPdf, removing
// whatever stands there now (the copy of the source). Returns whether it is
// back; if not, the temporary file still holds it and must be kept. A second
// try rides out one failed delete or move.
bool RestoreTarget(const char* targetPdf, const char* temp_name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    DeleteOwnFile(targetPdf);
    if (win32::MoveFileA(temp_name, targetPdf)) return true;
  }
  return false;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Whether it closed cleanly (or was not open).
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || win32::CloseHandle(handle);
  }

 private:
  HANDLE handle_;
};

HANDLE OpenForReading(const char* path, DWORD share) {
  return win32::CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The former target's security (owner, group, and the permissions or DACL)
// given to the copy that becomes the merged target, since the merge is the
// target document. The owner and group only as far as the process may give
// them; whatever cannot be had or set is left as it is.
void CopySecurity(const char* from, const char* to) {
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  BYTE local[512];
  std::unique_ptr<BYTE[]> large;
  PSECURITY_DESCRIPTOR descriptor = local;
  DWORD needed = 0;
  if (!win32::GetFileSecurityA(from, parts, local, sizeof local, &needed)) {
    if (win32::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return;
    large.reset(new (std::nothrow) BYTE[needed]);
    if (!large || !win32::GetFileSecurityA(from, parts, large.get(), needed, &needed)) return;
    descriptor = large.get();
  }
  if (!win32::SetFileSecurityA(to, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                               descriptor))
    win32::SetFileSecurityA(to, GROUP_SECURITY_INFORMATION, descriptor);
  win32::SetFileSecurityA(to, DACL_SECURITY_INFORMATION, descriptor);
}

// How the copy went: held, the copy stands at targetPdf and `hold` keeps it
// there; otherwise `error` says why, and `made` whether part of a copy of
// ours may stand at targetPdf.
struct Copy {
  Handle hold;
  DWORD error = 0;
  bool made = false;
};

// Copies sourcePdf to targetPdf, failing if something is there, as CopyFileA
// with bFailIfExists does, but holding the copy from the moment it appears
// until the caller lets it go: no other call on the same target can move it
// aside before the PDF library holds it. It is written through a handle that
// shares reading, and then held by one that reads and shares reading and
// writing, as the PDF library's open needs. Only a regular file is copied.
void CopyAndHold(const char* sourcePdf, const char* targetPdf, const char* former_target,
                 Copy* copy) {
  Handle source(OpenForReading(sourcePdf, FILE_SHARE_READ));
  if (!source.valid()) {
    copy->error = win32::GetLastError();
    return;
  }
  const DWORD type = win32::GetFileType(source.get());
  if (type != FILE_TYPE_DISK) {
    // A device or a pipe would never end; Windows will not copy one either.
    const DWORD error = win32::GetLastError();
    copy->error = type == FILE_TYPE_UNKNOWN && error != NO_ERROR ? error : ERROR_ACCESS_DENIED;
    return;
  }
  Handle out(win32::CreateFileA(targetPdf, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) {
    copy->error = win32::GetLastError();
    return;
  }
  copy->made = true;
  // Before any byte of the source is in it.
  CopySecurity(former_target, targetPdf);

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunk]);
  if (!buffer) {
    copy->error = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  for (;;) {
    DWORD got = 0;
    if (!win32::ReadFile(source.get(), buffer.get(), kCopyChunk, &got, nullptr)) {
      copy->error = win32::GetLastError();
      return;
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!win32::WriteFile(out.get(), buffer.get(), got, &put, nullptr)) {
      copy->error = win32::GetLastError();
      return;
    }
    if (put != got) {
      copy->error = ERROR_WRITE_FAULT;
      return;
    }
  }
  // Held for reading before the writer lets go, so that it is never free.
  copy->hold.Reset(OpenForReading(targetPdf, FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!copy->hold.valid() || !out.Close()) {
    copy->error = win32::GetLastError();
    copy->hold.Close();
  }
}

}  // namespace

int CFileExporter::AddPDF(char* sourcePdf, char* targetPdf) {
  char directory[kPathBuffer];
  char temp_name[kPathBuffer];
  if (!sourcePdf || !targetPdf) return VAVEDAD_ADDPDF_NOTHING_TOUCHED;
  // A target of 1024 bytes or more, its terminator counted, is refused.
  if (strnlen(targetPdf, kPathBuffer) + 1 >= kPathBuffer) {
    return VAVEDAD_ADDPDF_NOTHING_TOUCHED;
  }

  // A failed copy leaves the buffer as it was: no directory, no temporary name.
  if (!win32::lstrcpyA(directory, targetPdf)) return VAVEDAD_ADDPDF_NOTHING_TOUCHED;
  win32::PathRemoveFileSpecA(directory);
  if (directory[0] == '\0' && !win32::lstrcpyA(directory, ".")) {
    return VAVEDAD_ADDPDF_NOTHING_TOUCHED;
  }
  if (std::strlen(directory) + kTempNameTail > kPathBuffer) {
    return VAVEDAD_ADDPDF_NOTHING_TOUCHED;
  }
  if (win32::GetTempFileNameA(directory, "vak", 0, temp_name) == 0) {
    return VAVEDAD_ADDPDF_NOTHING_TOUCHED;
  }

  // Only the name is wanted: the move below fails onto an existing file.
  // Once deleted, the name is free for anyone, so from here on it is deleted
  // only while it holds our own file.
  if (!win32::DeleteFileA(temp_name)) {
    // Still the empty file made for us; one more try to leave nothing.
    win32::DeleteFileA(temp_name);
    return VAVEDAD_ADDPDF_NOTHING_TOUCHED;
  }
  // A target that anyone holds open, another merge's PDF library among
  // them, does not move: nothing is touched.
  if (!win32::MoveFileA(targetPdf, temp_name)) return VAVEDAD_ADDPDF_NOTHING_TOUCHED;

  // The former target now lives only under temp_name. Every failure below
  // puts it back before returning.
  Copy copy;
  CopyAndHold(sourcePdf, targetPdf, temp_name, &copy);
  if (!copy.hold.valid()) {
    // A file that appeared at targetPdf meanwhile is not ours to remove;
    // after a copy of ours was begun, it is.
    const bool restored = copy.made ? RestoreTarget(targetPdf, temp_name)
                                    : win32::MoveFileA(temp_name, targetPdf) != FALSE;
    // A failure is never reported as 0, whatever code the call left.
    const DWORD error = copy.error != NO_ERROR ? copy.error : DWORD{ERROR_GEN_FAILURE};
    return restored ? static_cast<int>(error) : VAVEDAD_ADDPDF_NOT_RESTORED;
  }

  int result;
  DOSU_HANDLE document = 0;
  const int opened = DOSU_open(targetPdf, DOSU_MODE_CHANGE, &document);
  // The PDF library holds the copy now, if it opened it.
  copy.hold.Close();
  if (opened != DOSU_OK) {
    result = VAVEDAD_ADDPDF_OPEN_FAILED;
  } else {
    result = DOSU_addPDF(document, temp_name);
    const int closed = DOSU_close(&document);
    if (result == DOSU_OK) result = closed;
  }
  if (result != DOSU_OK) {
    return RestoreTarget(targetPdf, temp_name) ? result : VAVEDAD_ADDPDF_NOT_RESTORED;
  }

  // Merged: the temporary file holds what is now in targetPdf. A delete that
  // fails once (another program briefly holding the file) is tried again, so
  // that one failure does not leave the former target behind.
  if (DeleteOwnFile(temp_name) || DeleteOwnFile(temp_name)) return VAVEDAD_ADDPDF_OK;
  // A whole former target must not stay beside the merge: after a crash it
  // reads as a call that did not finish, and its recovery would undo the
  // merge unseen. So the merge is undone here, and the call fails with the
  // delete's code; if the former target cannot be put back either, it stays
  // whole in the temporary file, as the result says.
  const DWORD error = win32::GetLastError();
  if (!win32::MoveFileExA(temp_name, targetPdf, MOVEFILE_REPLACE_EXISTING)) {
    return VAVEDAD_ADDPDF_NOT_RESTORED;
  }
  return static_cast<int>(error != NO_ERROR ? error : DWORD{ERROR_GEN_FAILURE});
}
