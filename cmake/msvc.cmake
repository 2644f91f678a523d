# The build with the Microsoft C++ ABI (presets msvc-x86 and msvc-x64,
# cmake/toolchains/clang-msvc.cmake): vavedad.dll and vavedad.lib for a host
# built with Microsoft's compiler, and, for the tests, stand-ins of the
# sibling DLLs and a black-box test host run under Wine.
#
# No C++ runtime or SDK with this ABI exists here, so every module links
# with no default library and gets, through vavedad_msvc_module():
#   - the start-up and runtime pieces of platform/msvc (the entry point that
#     runs the C++ initialisers, operator new and delete, ...);
#   - import libraries made by llvm-dlltool: KERNEL32, SHLWAPI and ADVAPI32 from every
#     import of mingw-w64's libraries of them, msvcrt and the sibling DLLs
#     from the .def files kept in the tree.
set(VAVEDAD_MSVC_ABI ON)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VAVEDAD_MSVC_ARCH x86)
  set(VAVEDAD_DLLTOOL_MACHINE i386)
else()
  set(VAVEDAD_MSVC_ARCH x64)
  set(VAVEDAD_DLLTOOL_MACHINE i386:x86-64)
endif()

# DLLs by their Windows names, and all programs and DLLs in one folder,
# where the loader finds a program's DLLs beside it.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# The platform's default libraries (user32, gdi32, ...) are not wanted.
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

find_program(VAVEDAD_LLVM_DLLTOOL llvm-dlltool-14 REQUIRED)
find_program(VAVEDAD_LLVM_NM llvm-nm-14 REQUIRED)
find_program(VAVEDAD_LLVM_READOBJ llvm-readobj-14 REQUIRED)
set(VAVEDAD_MSVC_LIB_DIR ${CMAKE_BINARY_DIR}/msvc-lib)
set(VAVEDAD_MINGW_LIB_DIR /usr/${VAVEDAD_MINGW_TRIPLET}/lib)

# vavedad_msvc_import_library(<target> <DLL> DEF <file> [KILL_AT] | MINGW)
# makes <DLL>'s import library as the imported target <target>: from the
# .def file, or (MINGW) from mingw-w64's import library of that DLL.
function(vavedad_msvc_import_library target dll)
  cmake_parse_arguments(ARG "KILL_AT;MINGW" "DEF" "" ${ARGN})
  get_filename_component(base ${dll} NAME_WE)
  set(lib ${VAVEDAD_MSVC_LIB_DIR}/${base}.lib)
  set(script ${PROJECT_SOURCE_DIR}/cmake/msvc_import_library.cmake)
  if(ARG_MINGW)
    string(TOLOWER "${base}" lower)
    set(source ${VAVEDAD_MINGW_LIB_DIR}/lib${lower}.a)
    set(from -DNM=${VAVEDAD_LLVM_NM} -DMINGW_LIBRARY=${source} -DDLL=${dll})
  else()
    set(source ${ARG_DEF})
    set(from -DDEF=${source} -DKILL_AT=${ARG_KILL_AT})
  endif()
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VAVEDAD_MSVC_LIB_DIR}
    COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${VAVEDAD_LLVM_DLLTOOL}
            -DMACHINE=${VAVEDAD_DLLTOOL_MACHINE} -DOUTPUT=${lib} ${from} -P ${script}
    DEPENDS ${source} ${script}
    COMMENT "Import library ${base}.lib for ${dll}"
    VERBATIM)
  add_custom_target(${target}_import_library DEPENDS ${lib})
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_IMPLIB ${lib})
  add_dependencies(${target} ${target}_import_library)
endfunction()

# The system DLLs, by the names platform/win32 links (kernel32, shlwapi,
# advapi32).
vavedad_msvc_import_library(kernel32 KERNEL32.dll MINGW)
vavedad_msvc_import_library(shlwapi SHLWAPI.dll MINGW)
vavedad_msvc_import_library(advapi32 ADVAPI32.dll MINGW)
vavedad_msvc_import_library(msvcrt msvcrt.dll KILL_AT
  DEF ${PROJECT_SOURCE_DIR}/platform/msvc/msvcrt-${VAVEDAD_MSVC_ARCH}.def)

# What a compiler runtime would give each module (platform/msvc).
add_library(msvc_runtime OBJECT
  ${PROJECT_SOURCE_DIR}/platform/msvc/runtime.cc
  ${PROJECT_SOURCE_DIR}/platform/msvc/load_config.c)
add_library(msvc_dll_entry OBJECT ${PROJECT_SOURCE_DIR}/platform/msvc/dll_entry.cc)
add_library(msvc_exe_entry OBJECT ${PROJECT_SOURCE_DIR}/platform/msvc/exe_entry.cc)

# Makes `target` (a DLL or a program) a module of this ABI: its start-up,
# the runtime pieces, and the C runtime.
function(vavedad_msvc_module target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(entry msvc_dll_entry)
  else()
    set(entry msvc_exe_entry)
  endif()
  target_link_libraries(${target} PRIVATE msvc_runtime ${entry} kernel32 msvcrt)
endfunction()

# The tests run under Wine: 32-bit Wine for x86.
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
