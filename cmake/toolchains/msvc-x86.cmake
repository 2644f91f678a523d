# vavedad.dll for 32-bit Windows hosts built with Microsoft's compiler.
set(VAVEDAD_MSVC_ARCH x86)
include(${CMAKE_CURRENT_LIST_DIR}/clang-msvc.cmake)
