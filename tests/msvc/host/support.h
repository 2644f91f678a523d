// Files, folders and DIB blocks for the host's cases, on the Win32 API alone.
#ifndef VAVEDAD_TESTS_MSVC_HOST_SUPPORT_H
#define VAVEDAD_TESTS_MSVC_HOST_SUPPORT_H

#include <windows.h>

namespace host {

// A path in the running case's folder.
struct Path {
  char text[2 * MAX_PATH];
};
Path InCase(const char* name);

bool WriteBytes(const char* path, const void* bytes, DWORD size);
// The file's size, its first `capacity` bytes into `bytes`; -1 when it
// cannot be read (it does not exist).
long ReadBytes(const char* path, BYTE* bytes, DWORD capacity);
bool Exists(const char* path);
// Whether the file holds exactly these bytes.
bool Holds(const char* path, const char* text);
// Files in the running case's folder matching `pattern` ("*", "vak*.tmp").
int CountFiles(const char* pattern);

inline DWORD U16(const BYTE* at) { return at[0] | at[1] << 8; }
inline DWORD U32(const BYTE* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<DWORD>(at[3]) << 24;
}

// Bytes per stored row of a 24-bit image, worked out afresh here.
inline DWORD Stride(int width) { return (3 * width + 3) / 4 * 4; }

// The byte at `offset` of stored row `row` of the host's test images,
// padding included, so that every byte of a copy can be told apart.
inline BYTE PatternByte(int row, DWORD offset) {
  return static_cast<BYTE>(row * 31 + offset * 7 + 1);
}

// A movable block (GHND) holding a packed 24-bit DIB of width x height with
// the pattern above, rows bottom-up as stored. `height` may be negative (a
// top-down image); `shortBy` bytes fewer than the header says are allocated.
HGLOBAL MakeDib(int width, int height, DWORD shortBy = 0);

// A block of `size` bytes whose header says width x height, whatever the
// size; the rest is zero.
HGLOBAL MakeHeader(int width, int height, DWORD size);

// Whether the block made by MakeDib(width, height) is still valid, unlocked
// and unchanged.
bool DibIsIntact(HGLOBAL block, int width, int height);

// Whether the block has been released (the system no longer knows the
// handle).
bool IsReleased(HGLOBAL block);

}  // namespace host

#endif  // VAVEDAD_TESTS_MSVC_HOST_SUPPORT_H
