# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the -posix
# thread model, for std::thread), against the system's own Win32 headers.
#
# Everything is linked statically against the GCC runtime, libstdc++ and
# winpthread, so vavedad.dll and the test programs import nothing but the
# Windows system DLLs, the C runtime and the sibling DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VAVEDAD_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VAVEDAD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VAVEDAD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VAVEDAD_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VAVEDAD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine: cmake/windows.cmake sets the emulator to a
# wrapper that gives Wine a headless prefix of its own in the build folder.
