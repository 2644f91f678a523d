# The Windows build, cross-compiled with mingw-w64 for x64
# (cmake/toolchains/mingw-w64.cmake) or x86 (mingw-w64-i686.cmake) and tested
# under Wine.
#
# The sibling DLLs are the host's own on Windows. Here they are stand-ins
# (siblings/ridariv/stand_ins, siblings/dosu/stand_ins) that vavedad.dll links
# against; the tests load doubles of them under the same DLL names. Each test
# program therefore gets a folder of its own, with the DLLs it loads copied
# beside it, where the Windows loader looks first.

# DLLs by their Windows names: vavedad.dll, ridariv.dll, DOSU.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# Test programs run under Wine (64- or 32-bit, as the toolchain builds).
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)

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

# The compiler runtime DLLs that the build's modules import: none on x64,
# GCC's unwinder and the threads it needs on x86
# (cmake/toolchains/mingw-w64-i686.cmake says why).
set(VAVEDAD_MINGW_RUNTIME_DLLS "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  foreach(dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "${CMAKE_C_COMPILER} has no ${dll}")
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND VAVEDAD_MINGW_RUNTIME_DLLS "${path}")
  endforeach()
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
  if(VAVEDAD_MINGW_RUNTIME_DLLS)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${VAVEDAD_MINGW_RUNTIME_DLLS} $<TARGET_FILE_DIR:${name}>)
  endif()
endfunction()
