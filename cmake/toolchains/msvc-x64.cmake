# vavedad.dll for 64-bit Windows hosts built with Microsoft's compiler.
set(VAVEDAD_MSVC_ARCH x64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-msvc.cmake)
