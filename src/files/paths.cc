#include "files/paths.h"

#include <cstdint>
#include <cstdio>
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
  char number[16] = "";
  if (n > 0) std::snprintf(number, sizeof number, "-%d", n);
  const int written =
      std::snprintf(name, kPathBuffer, "%.*s%s%016llX%s%s", static_cast<int>(start), path, prefix,
                    static_cast<unsigned long long>(NameHash(path + start)), number, suffix);
  return written > 0 && static_cast<size_t>(written) < kPathBuffer;
}

}  // namespace vavedad
