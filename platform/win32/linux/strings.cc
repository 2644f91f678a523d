// lstrcpyA and the shell's PathRemoveFileSpecA.
#include <cstring>

#include "errors.h"

namespace {

using win32_layer::Fail;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

extern "C" {

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return Fail(ERROR_INVALID_PARAMETER, LPSTR{nullptr});
  std::memmove(lpString1, lpString2, std::strlen(lpString2) + 1);
  return lpString1;
}

// Cuts the last component and the separator before it, keeping a root:
// "a\b" -> "a", "\b" -> "\", "C:\b" -> "C:\", "C:b" -> "C:", "\\srv\share" ->
// "\\srv", "b" -> "". Both '\' and '/' separate. Only a drive at the very
// start counts as one, since ':' is an ordinary character in a Linux name.
BOOL WINAPI PathRemoveFileSpecA(LPSTR pszPath) {
  if (!pszPath) return FALSE;
  char* p = pszPath;
  char* cut = p;  // where the terminator goes
  // A leading separator, or two for a UNC name, is kept.
  if (IsSeparator(*p)) cut = ++p;
  if (IsSeparator(*p)) cut = ++p;
  if (p == pszPath && IsDriveLetter(p[0]) && p[1] == ':') {
    p += 2;
    cut = p;
    if (IsSeparator(*p)) cut = ++p;
  }
  for (; *p; ++p)
    if (IsSeparator(*p)) cut = p;
  if (!*cut) return FALSE;
  *cut = '\0';
  return TRUE;
}

}  // extern "C"
