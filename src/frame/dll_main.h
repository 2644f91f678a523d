// The library entry point: the operating system calls it on process and
// thread attach and detach, and it reports success for every notification.
#ifndef VAVEDAD_FRAME_DLL_MAIN_H
#define VAVEDAD_FRAME_DLL_MAIN_H

#include "win32/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

#endif  // VAVEDAD_FRAME_DLL_MAIN_H
