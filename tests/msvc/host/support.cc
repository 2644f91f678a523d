/*
 * Gives test cases file helpers confined to one case folder, and builds and checks packed 24-bit
 * DIB blocks in global memory. The block builder lays down a 40-byte header, then fills the rows
 * with a pattern computed from row and offset. The checker recomputes that same pattern, so no
 * reference copy is kept and both sides must agree on the layout.
 */
#include "support.h"

#include "harness.h"

namespace host {

Path InCase(const char* name) {
  Path path;
  // Folder, backslash, name and terminator together must fit in the 520 bytes of Path.
  lstrcpyA(path.text, CaseFolder());
  lstrcatA(path.text, "\\");
  lstrcatA(path.text, name);
  return path;
}

bool WriteBytes(const char* path, const void* bytes, DWORD size) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes, size, &written, nullptr) && written == size;
  // The close comes first in the expression so that the handle is released even after a failed or
  // short write.
  return CloseHandle(file) && ok;
}

long ReadBytes(const char* path, BYTE* bytes, DWORD capacity) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const DWORD size = GetFileSize(file, nullptr);
  DWORD got = 0;
  const bool ok = ReadFile(file, bytes, size < capacity ? size : capacity, &got, nullptr);
  CloseHandle(file);
  // Returns the full size, not the count read: a 300-byte file with a capacity of 256 gives 300.
  return ok ? static_cast<long>(size) : -1;
}

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool Holds(const char* path, const char* text) {
  BYTE bytes[256];
  const long size = ReadBytes(path, bytes, sizeof bytes);
  const long want = lstrlenA(text);
  // Also rejects an unreadable file, since -1 equals no length.
  if (size != want) return false;
  for (long i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<BYTE>(text[i])) return false;
  }
  return true;
}

int CountFiles(const char* pattern) {
  Path path = InCase(pattern);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path.text, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  // The search already holds its first match, so it is counted before advancing.
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
}

namespace {

void Put32(BYTE* at, DWORD value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD PixelBytes(int width, int height) {
  return Stride(width) * static_cast<DWORD>(height < 0 ? -height : height);
}

}  // namespace

HGLOBAL MakeDib(int width, int height, DWORD shortBy) {
  // For 4 x 2 the stride is 12, giving 40 + 24 = 64 bytes; a shortBy of 1 allocates 63 under an
  // unchanged header.
  const DWORD size = 40 + PixelBytes(width, height) - shortBy;
  HGLOBAL block = MakeHeader(width, height, size);
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  if (!bytes) return block;
  for (DWORD i = 40; i < size; ++i) {
    const DWORD offset = i - 40;
    bytes[i] = PatternByte(static_cast<int>(offset / Stride(width)), offset % Stride(width));
  }
  GlobalUnlock(block);
  return block;
}

HGLOBAL MakeHeader(int width, int height, DWORD size) {
  // GHND zeroes the block, so header fields not set below stay 0. The writes reach offset 14, so
  // size must be at least 15.
  HGLOBAL block = GlobalAlloc(GHND, size);
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  if (!bytes) return block;
  Put32(bytes + 0, 40);
  Put32(bytes + 4, static_cast<DWORD>(width));
  Put32(bytes + 8, static_cast<DWORD>(height));
  bytes[12] = 1;
  bytes[14] = 24;
  GlobalUnlock(block);
  return block;
}

bool DibIsIntact(HGLOBAL block, int width, int height) {
  const DWORD size = 40 + PixelBytes(width, height);
  // The lock count is read before this function takes its own lock, which would raise it.
  if ((GlobalFlags(block) & GMEM_LOCKCOUNT) != 0 || GlobalSize(block) != size) return false;
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  if (!bytes) return false;
  bool same = U32(bytes + 0) == 40 && static_cast<int>(U32(bytes + 4)) == width &&
              static_cast<int>(U32(bytes + 8)) == height;
  for (DWORD i = 40; same && i < size; ++i) {
    const DWORD offset = i - 40;
    same =
        bytes[i] == PatternByte(static_cast<int>(offset / Stride(width)), offset % Stride(width));
  }
  GlobalUnlock(block);
  return same;
}

bool IsReleased(HGLOBAL block) {
  // Cleared first so that an error left by an earlier call cannot pass for an invalid handle.
  SetLastError(ERROR_SUCCESS);
  return GlobalSize(block) == 0 && GetLastError() == ERROR_INVALID_HANDLE;
}

}  // namespace host
