# The Windows build, cross-compiled with mingw-w64
# (cmake/toolchains/mingw-w64.cmake) and tested under Wine.
#
# The sibling DLLs are the host's own on Windows. Here they are stand-ins
# (platform/ridariv/windows, platform/dosu/windows) that vavedad.dll links
# against; the tests load doubles of them under the same DLL names. Each test
# program therefore gets a folder of its own, with the DLLs it loads copied
# beside it, where the Windows loader looks first.

# DLLs by their Windows names: vavedad.dll, ridariv.dll, DOSU.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# Test programs run under Wine, through a wrapper that gives Wine a headless
# prefix of its own in the build folder.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  # Debian's wine64 has no wine or wineserver on the PATH; the wine package
  # (scripts/setup-deps.sh all) adds them.
  find_program(VAVEDAD_WINE wine REQUIRED DOC "Wine's loader (Debian package wine)")
  find_program(VAVEDAD_WINESERVER wineserver REQUIRED DOC "Wine's server (Debian package wine)")
  set(VAVEDAD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

if(VAVEDAD_BUILD_TESTS)
  # GoogleTest from Debian's sources (package googletest), built static with
  # this toolchain and without this project's warning flags.
  set(VAVEDAD_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VAVEDAD_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # Listing a program's tests runs it, under Wine here: do that when CTest
  # runs rather than at build time.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# Gives test program `name` its own folder with the DLLs it loads beside it.
function(vavedad_windows_test name)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name})
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows/binary_stdio.cc)
  set(dlls $<TARGET_RUNTIME_DLLS:${name}>)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E $<IF:$<BOOL:${dlls}>,copy_if_different,true>
            ${dlls} $<TARGET_FILE_DIR:${name}>
    COMMAND_EXPAND_LISTS)
endfunction()
