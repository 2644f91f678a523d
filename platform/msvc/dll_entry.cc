// The entry point of an MSVC-ABI DLL: the module's C++ initialisers, then
// its DllMain, as a compiler runtime's start-up would.
#include <windows.h>

#include "runtime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) vavedad_msvc::RunInitializers();
  return DllMain(instance, reason, reserved);
}
