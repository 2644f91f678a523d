#include "bitmap/export_file.h"

#include <cstring>

#include "win32/syscalls.h"

namespace vavedad {
namespace {

// The temporary file's prefix: "bmpXXXX.tmp", one to four hex digits.
constexpr char kTempPrefix[] = "bmp";
constexpr size_t kPathBuffer = 1024;
// Temporary names taken before giving up, when others take each first.
constexpr int kTempAttempts = 8;

bool WriteAll(HANDLE file, const void* bytes, DWORD size) {
  DWORD written = 0;
  return win32::WriteFile(file, bytes, size, &written, nullptr) && written == size;
}

// Windows gives a final path in its long form, "\\?\C:\..." or
// "\\?\UNC\server\...": the plain form is the one every call takes.
void StripLongForm(char* path) {
  if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
    std::memmove(path + 2, path + 8, std::strlen(path + 8) + 1);
  } else if (std::strncmp(path, "\\\\?\\", 4) == 0 && path[4] != '\0' && path[5] == ':') {
    std::memmove(path, path + 4, std::strlen(path + 4) + 1);
  }
}

// Removes the temporary file; one failure (another program briefly holding
// it) is ridden out.
void RemoveTemporary(const char* temp) {
  if (!win32::DeleteFileA(temp)) win32::DeleteFileA(temp);
}

// Writes the bytes to a new file beside `path` and puts it in path's place.
void ReplaceWithNewFile(const char* path, bool existed, const void* bytes, DWORD size) {
  char directory[kPathBuffer];
  const size_t length = strnlen(path, kPathBuffer);
  if (length >= kPathBuffer) return;
  std::memcpy(directory, path, length + 1);
  win32::PathRemoveFileSpecA(directory);
  if (directory[0] == '\0') std::strcpy(directory, ".");
  // GetTempFileNameA writes at most MAX_PATH characters.
  char temp[MAX_PATH];
  HANDLE file = INVALID_HANDLE_VALUE;
  // Only the name is wanted: the file is made afresh, so that nothing put
  // in the place of the one made for us is written through. Between the
  // delete and the create another caller may be given the same name; the
  // loser of that race asks for a new one.
  for (int attempt = 0; attempt < kTempAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    if (win32::GetTempFileNameA(directory, kTempPrefix, 0, temp) == 0) return;
    if (!win32::DeleteFileA(temp)) {
      win32::DeleteFileA(temp);
      return;
    }
    file = win32::CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD error = win32::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return;
  }
  if (file == INVALID_HANDLE_VALUE) return;
  // On the disk before it takes the old file's place, against a power cut.
  bool done = WriteAll(file, bytes, size) && win32::FlushFileBuffers(file);
  done = win32::CloseHandle(file) && done;
  if (!done) return RemoveTemporary(temp);

  if (existed) {
    if (win32::ReplaceFileA(path, temp, nullptr, 0, nullptr, nullptr)) return;
    const DWORD error = win32::GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      // Windows has removed the replaced file and could not give the new
      // one its name: the new one is all there is, and is kept.
      win32::MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      return;
    }
    // Gone meanwhile: the new file takes its place as if none were there.
    if (error != ERROR_FILE_NOT_FOUND) return RemoveTemporary(temp);
  }
  if (!win32::MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    RemoveTemporary(temp);
}

}  // namespace

void WriteExportFile(const char* file_name, const void* bytes, DWORD size) {
  // What is there now decides the way: nothing, a file, or a device.
  HANDLE there = win32::CreateFileA(file_name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (there == INVALID_HANDLE_VALUE) {
    // Anything else (a missing directory, a file held or read-only) would
    // stop a new file as well.
    if (win32::GetLastError() == ERROR_FILE_NOT_FOUND)
      ReplaceWithNewFile(file_name, false, bytes, size);
    return;
  }
  const DWORD type = win32::GetFileType(there);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    WriteAll(there, bytes, size);
    win32::CloseHandle(there);
    return;
  }
  char path[kPathBuffer];
  const DWORD length =
      type == FILE_TYPE_DISK ? win32::GetFinalPathNameByHandleA(there, path, sizeof path, 0) : 0;
  win32::CloseHandle(there);
  if (type != FILE_TYPE_DISK) return;
  if (length > 0 && length < sizeof path) {
    StripLongForm(path);
  } else {
    // No final path to be had: the name as given, links and all.
    const size_t given = strnlen(file_name, kPathBuffer);
    if (given >= kPathBuffer) return;
    std::memcpy(path, file_name, given + 1);
  }
  ReplaceWithNewFile(path, true, bytes, size);
}

}  // namespace vavedad
