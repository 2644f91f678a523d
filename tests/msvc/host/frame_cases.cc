// The class as a host sees it: its seven decorated names, found by name in
// vavedad.dll, and copy assignment.
#include <stdio.h>

#include "harness.h"
#include "support.h"
#include "vavedad/vavedad.h"

namespace host {
namespace {

#if defined(_M_IX86)
const char* const kExports[] = {
    "??0CFileExporter@@QAE@XZ",
    "??1CFileExporter@@QAE@XZ",
    "??4CFileExporter@@QAEAAV0@ABV0@@Z",
    "?AddPDF@CFileExporter@@QAEHPAD0@Z",
    "?SaveBMP@CFileExporter@@QAEXPADHHPAXHH@Z",
    "?EncodeJPEG_Main@CFileExporter@@QAEJPAD0HHHH@Z",
    "?Nearest@CFileExporter@@AAEPAXPAXHH@Z",
};
#else
const char* const kExports[] = {
    "??0CFileExporter@@QEAA@XZ",
    "??1CFileExporter@@QEAA@XZ",
    "??4CFileExporter@@QEAAAEAV0@AEBV0@@Z",
    "?AddPDF@CFileExporter@@QEAAHPEAD0@Z",
    "?SaveBMP@CFileExporter@@QEAAXPEADHHPEAXHH@Z",
    "?EncodeJPEG_Main@CFileExporter@@QEAAJPEAD0HHHH@Z",
    "?Nearest@CFileExporter@@AEAAPEAXPEAXHH@Z",
};
#endif

void EveryDecoratedNameIsFound() {
  HMODULE dll = GetModuleHandleA("vavedad.dll");
  if (!CHECK(dll != nullptr)) return;
  for (const char* name : kExports) {
    if (!CHECK(GetProcAddress(dll, name) != nullptr)) printf("      %s\n", name);
  }
}

void AssignmentReturnsTheObjectAssignedTo() {
  CFileExporter a;
  CFileExporter b;
  CFileExporter& result = (a = b);
  CHECK(&result == &a);
  CFileExporter& same = b;
  CFileExporter& self = (b = same);  // onto itself
  CHECK(&self == &b);
}

void ObjectsAreMadeAndDestroyedInAnyNumber() {
  // Each one exactly the host's own idea of the class: no data, one byte.
  CHECK_EQ(sizeof(CFileExporter), 1);
  for (int round = 0; round < 100; ++round) {
    CFileExporter many[16];
    CHECK(&many[15] - &many[0] == 15);
  }
}

const Case kCases[] = {
    {"CFileExporter: its seven decorated names", EveryDecoratedNameIsFound},
    {"CFileExporter: operator= returns the object assigned to",
     AssignmentReturnsTheObjectAssignedTo},
    {"CFileExporter: objects made and destroyed", ObjectsAreMadeAndDestroyedInAnyNumber},
};

}  // namespace

HOST_SUITE(kFrameSuite, kCases);

}  // namespace host
