#include "frame/dll_main.h"

// Sets up nothing: the library has no global data of its own.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

#if !defined(_WIN32)
// The loader calls the entry point on Windows; here the object's own
// initialiser and finaliser give it the same process attach and detach.
namespace {
__attribute__((constructor)) void OnLoad() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void OnUnload() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
}  // namespace
#endif
