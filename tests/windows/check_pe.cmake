# Checks a Windows binary's import and export tables as objdump -p lists them.
#
#   cmake -DOBJDUMP=... -DFILE=... [-DEXPORTS=name;...] [-DREQUIRED_IMPORTS=DLL:name;...]
#         [-DRUNTIME_DLLS=name;...] -P check_pe.cmake
#   cmake -DOBJDUMP=... -DDIRS=dir;... [-DRUNTIME_DLLS=name;...] -P check_pe.cmake
#
# Always: every DLL imported is a Windows system DLL (KERNEL32, SHLWAPI,
# ADVAPI32, the C runtime: msvcrt, ucrtbase or api-ms-win-crt-*), one of
# LOCAL_DLLS (by default the siblings ridariv and DOSU) or one of
# RUNTIME_DLLS, so no other compiler runtime DLL is needed at run time.
# EXPORTS: the exported names are exactly these.
# REQUIRED_IMPORTS: each DLL:name is imported from that DLL.
# DIRS: the import check for every .exe and .dll below these folders, each
# allowed the build's own DLLs and those that lie beside it.
cmake_minimum_required(VERSION 3.25)

if(DEFINED DIRS)
  set(failed FALSE)
  set(count 0)
  foreach(dir IN LISTS DIRS)
    file(GLOB_RECURSE binaries "${dir}/*.exe" "${dir}/*.dll")
    foreach(file IN LISTS binaries)
      if(file MATCHES "/wineprefix/|/googletest/|/CMakeFiles/")
        continue()
      endif()
      get_filename_component(folder "${file}" DIRECTORY)
      file(GLOB beside RELATIVE "${folder}" "${folder}/*.dll")
      string(REPLACE ".dll" "" beside "${beside}")
      execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DFILE=${file}
        "-DLOCAL_DLLS=vavedad;ridariv;DOSU;${beside}" "-DRUNTIME_DLLS=${RUNTIME_DLLS}"
        -DQUIET=ON -P ${CMAKE_CURRENT_LIST_FILE}
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        set(failed TRUE)
      endif()
      math(EXPR count "${count} + 1")
    endforeach()
  endforeach()
  if(failed)
    message(FATAL_ERROR "some binaries import more than the system and the build's own DLLs")
  elseif(count EQUAL 0)
    message(FATAL_ERROR "no binaries found in ${DIRS}")
  endif()
  message(STATUS "${count} binaries import only system DLLs and the build's own")
  return()
endif()

if(NOT DEFINED LOCAL_DLLS)
  set(LOCAL_DLLS ridariv DOSU)
endif()
set(local_dlls ${LOCAL_DLLS} ${RUNTIME_DLLS})
string(TOUPPER "${local_dlls}" local_dlls)
string(REPLACE ";" "|" local_dlls "${local_dlls}")
string(REPLACE "+" "\\+" local_dlls "${local_dlls}")

execute_process(COMMAND ${OBJDUMP} -p ${FILE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${FILE} failed: ${errors}")
endif()
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(failures "")
set(section "")
set(dll "")
set(imports "")
set(exports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^The Import Tables")
    set(section imports)
  elseif(line MATCHES "^The Export Tables")
    set(section exports)
  elseif(line MATCHES "^(The |PE File )")
    set(section "")
  endif()
  if(section STREQUAL "imports")
    if(line MATCHES "DLL Name: (.+)$")
      set(name "${CMAKE_MATCH_1}")
      string(TOUPPER "${name}" dll)
      if(NOT dll MATCHES "^(KERNEL32|SHLWAPI|ADVAPI32|MSVCRT|UCRTBASE|API-MS-WIN-CRT-[A-Z0-9-]+|${local_dlls})\\.DLL$")
        string(APPEND failures "  imports from ${name}\n")
      endif()
    elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+  ([^ ]+)")
      list(APPEND imports "${dll}:${CMAKE_MATCH_1}")
    endif()
  elseif(section STREQUAL "exports")
    if(line MATCHES "^\t\\[ *[0-9]+\\] ([^ ]+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()

if(DEFINED EXPORTS)
  list(SORT exports)
  set(wanted ${EXPORTS})
  list(SORT wanted)
  if(NOT exports STREQUAL wanted)
    string(REPLACE ";" "\n    " got "${exports}")
    string(REPLACE ";" "\n    " want "${wanted}")
    string(APPEND failures "  exports\n    ${got}\n  instead of\n    ${want}\n")
  endif()
endif()

foreach(required IN LISTS REQUIRED_IMPORTS)
  string(TOUPPER "${required}" upper)
  string(REGEX REPLACE ":.*" "" required_dll "${upper}")
  string(REGEX REPLACE "^[^:]*:" "" required_name "${required}")
  if(NOT "${required_dll}.DLL:${required_name}" IN_LIST imports)
    string(APPEND failures "  does not import ${required_name} from ${required_dll}.DLL\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${FILE}:\n${failures}")
endif()
if(QUIET)
  return()
endif()
list(LENGTH imports import_count)
list(LENGTH exports export_count)
message(STATUS "${FILE}: ${import_count} imports from system and sibling DLLs, ${export_count} exports")
