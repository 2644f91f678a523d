# What vavedad.dll of the build with the Microsoft ABI exports, and what it
# imports beyond the platform table's calls (cmake/win32_calls.cmake reads
# those from the table) and the siblings' names (read from the .def files
# its import libraries are made of).

# The whole class, the private Nearest included, as the Microsoft compiler
# decorates it: __thiscall members (QAE, private AAE) on x86.
if(VAVEDAD_MSVC_ARCH STREQUAL "x86")
  set(VAVEDAD_MSVC_EXPORTS
    "??0CFileExporter@@QAE@XZ"                        # CFileExporter()
    "??1CFileExporter@@QAE@XZ"                        # ~CFileExporter()
    "??4CFileExporter@@QAEAAV0@ABV0@@Z"               # operator=
    "?AddPDF@CFileExporter@@QAEHPAD0@Z"
    "?SaveBMP@CFileExporter@@QAEXPADHHPAXHH@Z"
    "?EncodeJPEG_Main@CFileExporter@@QAEJPAD0HHHH@Z"
    "?Nearest@CFileExporter@@AAEPAXPAXHH@Z")
else()
  set(VAVEDAD_MSVC_EXPORTS
    "??0CFileExporter@@QEAA@XZ"
    "??1CFileExporter@@QEAA@XZ"
    "??4CFileExporter@@QEAAAEAV0@AEBV0@@Z"
    "?AddPDF@CFileExporter@@QEAAHPEAD0@Z"
    "?SaveBMP@CFileExporter@@QEAAXPEADHHPEAXHH@Z"
    "?EncodeJPEG_Main@CFileExporter@@QEAAJPEAD0HHHH@Z"
    "?Nearest@CFileExporter@@AEAAPEAXPEAXHH@Z")
endif()

set(VAVEDAD_MSVC_OTHER_IMPORTS
  # The start-up's heap (platform/msvc/runtime.cc).
  KERNEL32:GetProcessHeap KERNEL32:HeapAlloc KERNEL32:HeapFree
  # The C runtime: exceptions passing through (Nearest's and SaveBMP's
  # rethrow), and string and memory functions.
  msvcrt:__CxxFrameHandler3 msvcrt:_CxxThrowException
  msvcrt:memcpy msvcrt:memmove msvcrt:strlen msvcrt:strnlen)
