# Checks a Windows binary's import and export tables as objdump -p lists them.
#
#   cmake -DOBJDUMP=... -DFILE=... [-DEXPORTS=name;...] [-DREQUIRED_IMPORTS=DLL:name;...]
#         -P check_pe.cmake
#   cmake -DOBJDUMP=... -DFILES=file;... -P check_pe.cmake
#
# FILES: the import check alone, for each file.
# Always: every DLL imported is a Windows system DLL (KERNEL32, SHLWAPI, the C
# runtime: msvcrt, ucrtbase or api-ms-win-crt-*) or a sibling (ridariv,
# DOSU), so no compiler runtime DLL is needed at run time.
# EXPORTS: the exported names are exactly these.
# REQUIRED_IMPORTS: each DLL:name is imported from that DLL.
cmake_minimum_required(VERSION 3.25)

if(DEFINED FILES)
  foreach(file IN LISTS FILES)
    execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DFILE=${file}
      -P ${CMAKE_CURRENT_LIST_FILE} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      set(failed TRUE)
    endif()
  endforeach()
  if(failed)
    message(FATAL_ERROR "some files import more than the system and sibling DLLs")
  endif()
  return()
endif()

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
      string(TOUPPER "${CMAKE_MATCH_1}" dll)
      if(NOT dll MATCHES "^(KERNEL32|SHLWAPI|MSVCRT|UCRTBASE|API-MS-WIN-CRT-[A-Z0-9-]+|RIDARIV|DOSU)\\.DLL$")
        string(APPEND failures "  imports from ${CMAKE_MATCH_1}\n")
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
list(LENGTH imports import_count)
list(LENGTH exports export_count)
message(STATUS "${FILE}: ${import_count} imports from system and sibling DLLs, ${export_count} exports")
