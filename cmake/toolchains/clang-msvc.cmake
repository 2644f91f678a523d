# Cross-compiling vavedad.dll with the Microsoft C++ ABI (name decoration,
# calling conventions, exceptions), for a host built with Microsoft's
# compiler, with Debian's own tools: clang 14 in MSVC mode, lld-link and
# llvm-dlltool. The headers are mingw-w64's Win32 and C runtime headers and
# libstdc++'s header-only parts; platform/msvc/prelude.h, included first
# everywhere, settles what those headers assume of GCC.
#
# No C++ runtime with this ABI exists here, so modules link with no default
# library: cmake/msvc.cmake gives each one the small start-up of
# platform/msvc and import libraries made from .def files.
#
# Set VAVEDAD_MSVC_ARCH to x86 or x64 and include this file (msvc-x86.cmake,
# msvc-x64.cmake).
if(VAVEDAD_MSVC_ARCH STREQUAL "x86")
  set(CMAKE_SYSTEM_PROCESSOR X86)
  set(VAVEDAD_MSVC_TRIPLE i686-pc-windows-msvc)
  set(VAVEDAD_MINGW_TRIPLET i686-w64-mingw32)
elseif(VAVEDAD_MSVC_ARCH STREQUAL "x64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(VAVEDAD_MSVC_TRIPLE x86_64-pc-windows-msvc)
  set(VAVEDAD_MINGW_TRIPLET x86_64-w64-mingw32)
else()
  message(FATAL_ERROR "VAVEDAD_MSVC_ARCH must be x86 or x64, not '${VAVEDAD_MSVC_ARCH}'")
endif()
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${VAVEDAD_MSVC_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VAVEDAD_MSVC_TRIPLE})
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_LINKER /usr/bin/lld-link-14 CACHE FILEPATH "")

# libstdc++'s headers before clang's own, mingw-w64's after them: the order
# in which libstdc++'s #include_next finds the C headers.
set(VAVEDAD_MSVC_STDCXX /usr/lib/gcc/${VAVEDAD_MINGW_TRIPLET}/12-posix/include/c++)
if(NOT EXISTS ${VAVEDAD_MSVC_STDCXX}/${VAVEDAD_MINGW_TRIPLET}/bits/c++config.h)
  message(FATAL_ERROR "no libstdc++ headers for ${VAVEDAD_MINGW_TRIPLET} in ${VAVEDAD_MSVC_STDCXX}: "
                      "run scripts/setup-deps.sh msvc-${VAVEDAD_MSVC_ARCH}")
endif()
set(_vavedad_common
  "-fgnuc-version=12 -include ${CMAKE_CURRENT_LIST_DIR}/../../platform/msvc/prelude.h -idirafter /usr/${VAVEDAD_MINGW_TRIPLET}/include")
if(VAVEDAD_MSVC_ARCH STREQUAL "x86")
  # Doubles computed as doubles, as Microsoft's compiler does by default
  # (/arch:SSE2) and as on x64: on the x87 unit, clang's default for i686,
  # intermediate results keep 80 bits, and the scaler's sample positions,
  # carried forward by repeated addition, land on other pixels.
  string(APPEND _vavedad_common " -msse2")
endif()
set(CMAKE_C_FLAGS_INIT "${_vavedad_common}")
set(CMAKE_CXX_FLAGS_INIT
  "-isystem ${VAVEDAD_MSVC_STDCXX} -isystem ${VAVEDAD_MSVC_STDCXX}/${VAVEDAD_MINGW_TRIPLET} ${_vavedad_common}")
unset(_vavedad_common)

# lld-link by its versioned name, and none of the default libraries that the
# compiler names in every object (there are none here).
set(_vavedad_link "-fuse-ld=lld-link-14 -Xlinker /nodefaultlib")
if(VAVEDAD_MSVC_ARCH STREQUAL "x86")
  # Every object must register its exception handlers.
  string(APPEND _vavedad_link " -Xlinker /safeseh")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_vavedad_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_vavedad_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_vavedad_link}")
unset(_vavedad_link)

# A program cannot be linked before the project has made its start-up and
# import libraries, so the compiler checks compile only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH /usr/${VAVEDAD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
