# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-i686-posix), so that the whole test suite also runs with a
# 32-bit SIZE_T and pointers, under 32-bit Wine.
#
# One difference from x64: GCC's runtime is linked as its DLL,
# libgcc_s_dw2-1.dll (with libwinpthread-1.dll, which it needs). 32-bit
# mingw-w64 unwinds exceptions by DWARF tables that each module registers
# with the unwinder it links, so an exception from the picture library could
# not pass through vavedad.dll to the host if every module had its own copy;
# on x64 the system's own unwinder serves every module. cmake/windows.cmake
# puts the two DLLs beside each test program.
set(VAVEDAD_MINGW_TRIPLET i686-w64-mingw32)
set(VAVEDAD_MINGW_LINK "-static-libstdc++ -shared-libgcc")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Doubles computed as doubles, as on x64 and as Microsoft's compiler does by
# default (/arch:SSE2): on the x87 unit, GCC's default here, intermediate
# results keep 80 bits, and the scaler's sample positions, carried forward by
# repeated addition, land on other pixels.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
