# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the -posix
# thread model, for std::thread), against the system's own Win32 headers.
# mingw-w64-i686.cmake includes this file for 32-bit Windows.
#
# Everything is linked statically against the GCC runtime, libstdc++ and
# winpthread, so vavedad.dll and the test programs import nothing but the
# Windows system DLLs, the C runtime and the sibling DLLs.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DEFINED VAVEDAD_MINGW_TRIPLET)
  set(VAVEDAD_MINGW_TRIPLET x86_64-w64-mingw32)
endif()
if(VAVEDAD_MINGW_TRIPLET MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR X86)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()

set(CMAKE_C_COMPILER ${VAVEDAD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VAVEDAD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VAVEDAD_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VAVEDAD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED VAVEDAD_MINGW_LINK)
  set(VAVEDAD_MINGW_LINK "-static -static-libgcc -static-libstdc++")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VAVEDAD_MINGW_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VAVEDAD_MINGW_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VAVEDAD_MINGW_LINK}")

# Test programs run under Wine: cmake/windows.cmake sets the emulator to a
# wrapper that gives Wine a headless prefix of its own in the build folder.
