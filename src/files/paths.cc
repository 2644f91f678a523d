#include "files/paths.h"

#include <cstdint>
#include <cstring>

#include "win32/syscalls.h"

namespace vavedad {
namespace {

// Windows gives a final path in its long form, "\\?\C:\..." or
// "\\?\UNC\server\...": the plain form is the one every call takes.
void StripLongForm(char* path) {
  if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
    std::memmove(path + 2, path + 8, std::strlen(path + 8) + 1);
  } else if (std::strncmp(path, "\\\\?\\", 4) == 0 && path[4] != '\0' && path[5] == ':') {
    std::memmove(path, path + 4, std::strlen(path + 4) + 1);
  }
}

// FNV-1a over the name, ASCII letters folded to lower case.
std::uint64_t NameHash(const char* name) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    const unsigned char c = *p >= 'A' && *p <= 'Z' ? static_cast<unsigned char>(*p + 32) : *p;
    hash = (hash ^ c) * 0x100000001b3u;
  }
  return hash;
}

}  // namespace

bool FinalPathOf(HANDLE file, const char* given, char (&path)[kPathBuffer]) {
  const DWORD length = win32::GetFinalPathNameByHandleA(file, path, kPathBuffer,
                                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length > 0 && length < kPathBuffer) {
    StripLongForm(path);
    return true;
  }
  const size_t size = strnlen(given, kPathBuffer);
  if (size >= kPathBuffer) return false;
  std::memcpy(path, given, size + 1);
  return true;
}

size_t NameStart(const char* path) {
  char directory[kPathBuffer];
  const size_t size = strnlen(path, kPathBuffer);
  if (size >= kPathBuffer) return 0;
  std::memcpy(directory, path, size + 1);
  win32::PathRemoveFileSpecA(directory);
  size_t start = std::strlen(directory);
  if (start > 0 && (path[start] == '\\' || path[start] == '/')) ++start;
  return start;
}

bool NameBeside(const char* path, const char* prefix, int n, const char* suffix,
                char (&name)[kPathBuffer]) {
  const size_t start = NameStart(path);
  // Formatted by hand: the library links no formatting of the C runtime.
  char tail[64];
  size_t at = 0;
  std::uint64_t hash = NameHash(path + start);
  for (int digit = 15; digit >= 0; --digit)
    tail[at + static_cast<size_t>(digit)] = "0123456789ABCDEF"[(hash >> (4 * (15 - digit))) & 0xF];
  at += 16;
  if (n > 0) {
    char digits[12];
    int count = 0;
    for (unsigned rest = static_cast<unsigned>(n); rest > 0; rest /= 10)
      digits[count++] = static_cast<char>('0' + rest % 10);
    tail[at++] = '-';
    while (count > 0) tail[at++] = digits[--count];
  }
  const size_t prefix_size = std::strlen(prefix), suffix_size = std::strlen(suffix);
  if (start + prefix_size + at + suffix_size >= kPathBuffer || suffix_size > sizeof tail - at)
    return false;
  std::memcpy(name, path, start);
  std::memcpy(name + start, prefix, prefix_size);
  std::memcpy(name + start + prefix_size, tail, at);
  std::memcpy(name + start + prefix_size + at, suffix, suffix_size + 1);
  return true;
}

bool SamePath(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace vavedad
