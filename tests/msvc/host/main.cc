// The black-box test host of the build with the Microsoft ABI: a program
// built as a Windows host built with Microsoft's compiler would be, linked
// against vavedad.lib, and run under Wine beside vavedad.dll and the
// stand-ins of the sibling DLLs.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "harness.h"

namespace host {

extern const Suite kFrameSuite;
extern const Suite kSaveBmpSuite;
extern const Suite kEncodeJpegSuite;
extern const Suite kAddPdfSuite;

namespace {

const Suite* const kSuites[] = {&kFrameSuite, &kSaveBmpSuite, &kEncodeJpegSuite, &kAddPdfSuite};

int g_failures = 0;  // of the running case
char g_folder[MAX_PATH];

}  // namespace

bool Check(bool ok, const char* what, const char* file, int line) {
  if (!ok) {
    ++g_failures;
    printf("    %s:%d: failed: %s\n", file, line, what);
  }
  return ok;
}

bool CheckEq(long long got, long long want, const char* what, const char* file, int line) {
  if (got != want) {
    ++g_failures;
    printf("    %s:%d: failed: %s (got %I64d, want %I64d)\n", file, line, what, got, want);
  }
  return got == want;
}

const char* CaseFolder() { return g_folder; }

}  // namespace host

int main() {
  // Plain "\n" for CTest, not the text mode's "\r\n" (1: standard output).
  _setmode(1, _O_BINARY);

  char base[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof base, base);
  if (length == 0 || length + 16 >= sizeof base) {
    printf("no working folder\n0 passed, 1 failed\n");
    return 1;
  }

  int passed = 0;
  int failed = 0;
  int number = 0;
  for (const host::Suite* suite : host::kSuites) {
    for (int i = 0; i < suite->count; ++i) {
      const host::Case& c = suite->cases[i];
      lstrcpyA(host::g_folder, base);
      char name[16] = "\\case-000";
      ++number;
      name[6] = static_cast<char>('0' + number / 100 % 10);
      name[7] = static_cast<char>('0' + number / 10 % 10);
      name[8] = static_cast<char>('0' + number % 10);
      lstrcatA(host::g_folder, name);
      host::g_failures = 0;
      if (!CreateDirectoryA(host::g_folder, nullptr)) {
        printf("    cannot make %s\n", host::g_folder);
        ++host::g_failures;
      } else {
        try {
          c.run();
        } catch (...) {
          printf("    an exception left the case\n");
          ++host::g_failures;
        }
      }
      if (host::g_failures == 0) {
        ++passed;
        printf("ok     %s\n", c.name);
      } else {
        ++failed;
        printf("FAILED %s\n", c.name);
      }
    }
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
