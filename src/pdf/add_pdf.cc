#include <cstring>

#include "dosu/dosu.h"
#include "vavedad/vavedad.h"
#include "win32/syscalls.h"

namespace {

constexpr size_t kPathBuffer = 1024;

// The most GetTempFileNameA adds to the directory: a separator, "vak", four
// hex digits, ".tmp" and the terminator.
constexpr size_t kTempNameTail = 1 + 3 + 4 + 4 + 1;

constexpr int kNotMovedAside = -1;
constexpr int kNotRestored = -2;
constexpr int kOpenFailed = static_cast<int>(0x80020009u);  // DISP_E_EXCEPTION

// Deletes a file of our own: the copy of the source, or the former target
// once merged. Either may carry the read-only attribute of the file it came
// from, which Windows will not delete; as the file is ours, the attribute is
// cleared and the delete tried again.
bool DeleteOwnFile(const char* name) {
  if (sys::DeleteFileA(name)) return true;
  if (sys::GetLastError() != ERROR_ACCESS_DENIED) return false;
  return sys::SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL) && sys::DeleteFileA(name);
}

// Puts the former target, kept under tempName, back at targetPdf, removing
// whatever stands there now (the copy of the source). Returns whether it is
// back; if not, the temporary file still holds it and must be kept. A second
// try rides out one failed delete or move.
bool RestoreTarget(const char* targetPdf, const char* tempName) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    DeleteOwnFile(targetPdf);
    if (sys::MoveFileA(tempName, targetPdf)) return true;
  }
  return false;
}

}  // namespace

int CFileExporter::AddPDF(char* sourcePdf, char* targetPdf) {
  char directory[kPathBuffer];
  char tempName[kPathBuffer];
  if (!sourcePdf || !targetPdf) return kNotMovedAside;
  // A target of 1024 bytes or more, its terminator counted, is refused.
  if (strnlen(targetPdf, kPathBuffer) + 1 >= kPathBuffer) return kNotMovedAside;

  // A failed copy leaves the buffer as it was: no directory, no temporary name.
  if (!sys::lstrcpyA(directory, targetPdf)) return kNotMovedAside;
  sys::PathRemoveFileSpecA(directory);
  if (directory[0] == '\0' && !sys::lstrcpyA(directory, ".")) return kNotMovedAside;
  if (std::strlen(directory) + kTempNameTail > kPathBuffer) return kNotMovedAside;
  if (sys::GetTempFileNameA(directory, "vak", 0, tempName) == 0) return kNotMovedAside;

  // Only the name is wanted: the move below fails onto an existing file.
  // Once deleted, the name is free for anyone, so from here on it is deleted
  // only while it holds our own file.
  if (!sys::DeleteFileA(tempName)) {
    // Still the empty file made for us; one more try to leave nothing.
    sys::DeleteFileA(tempName);
    return kNotMovedAside;
  }
  if (!sys::MoveFileA(targetPdf, tempName)) return kNotMovedAside;

  // The former target now lives only under tempName. Every failure below
  // puts it back before returning.
  if (!sys::CopyFileA(sourcePdf, targetPdf, TRUE)) {
    DWORD error = sys::GetLastError();
    // A file that appeared at targetPdf meanwhile is not ours to remove; any
    // other failure may have left part of a copy.
    bool restored = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                        ? sys::MoveFileA(tempName, targetPdf) != FALSE
                        : RestoreTarget(targetPdf, tempName);
    return restored ? static_cast<int>(error) : kNotRestored;
  }

  int result;
  DOSU_HANDLE document = 0;
  if (DOSU_open(targetPdf, 0, &document) != 0) {
    result = kOpenFailed;
  } else {
    result = DOSU_addPDF(document, tempName);
    int closed = DOSU_close(&document);
    if (result == 0) result = closed;
  }
  if (result != 0) return RestoreTarget(targetPdf, tempName) ? result : kNotRestored;

  // Merged: the temporary file holds what is now in targetPdf. A delete that
  // fails once (another program briefly holding the file) is tried again, so
  // that one failure does not leave the former target behind.
  if (!DeleteOwnFile(tempName)) DeleteOwnFile(tempName);
  return 0;
}
