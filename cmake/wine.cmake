# Windows programs built here run under Wine, through a wrapper
# (build/<preset>/wine-run) that gives Wine a headless prefix of its own in
# the build folder; CTest runs every test program through it.
#
# 64-bit programs run on Debian's wine64 (the wine package puts wine and
# wineserver on the PATH). 32-bit programs need a 32-bit Wine, which
# scripts/setup-deps.sh windows-x86 (or msvc-x86) unpacks into build/wine32
# (scripts/setup-wine32.sh says why it is not installed); Wine then keeps a
# 32-bit prefix (WINEARCH win32), served by the same wineserver.
# Only the tests run programs; a build of the DLLs alone needs no Wine.
if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR OR NOT VAVEDAD_BUILD_TESTS)
  return()
endif()

find_program(VAVEDAD_WINESERVER wineserver REQUIRED DOC "Wine's server (Debian package wine)")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VAVEDAD_WINE32_ROOT ${PROJECT_SOURCE_DIR}/build/wine32 CACHE PATH
      "Where scripts/setup-deps.sh unpacks the 32-bit Wine")
  find_program(VAVEDAD_WINE wine PATHS ${VAVEDAD_WINE32_ROOT}/usr/lib/wine NO_DEFAULT_PATH
               DOC "32-bit Wine's loader")
  if(NOT VAVEDAD_WINE)
    message(FATAL_ERROR "no 32-bit Wine in ${VAVEDAD_WINE32_ROOT}: run scripts/setup-deps.sh windows-x86")
  endif()
  set(VAVEDAD_WINEARCH win32)
  set(VAVEDAD_WINE_SYSTEM_DLLS ${VAVEDAD_WINE32_ROOT}/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll)
else()
  # Debian's wine64 has no wine on the PATH; the wine package adds it.
  find_program(VAVEDAD_WINE wine REQUIRED DOC "Wine's loader (Debian package wine)")
  set(VAVEDAD_WINEARCH "")
  set(VAVEDAD_WINE_SYSTEM_DLLS "")
endif()
set(VAVEDAD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                   GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
