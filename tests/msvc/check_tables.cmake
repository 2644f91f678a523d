# Compares a DLL's export and import tables, as llvm-readobj reads them, with
# the lists given: both must hold exactly those names.
#
#   cmake -DREADOBJ=llvm-readobj-14 -DFILE=<dll> -DEXPORTS=name;...
#         -DIMPORTS=DLL:name;... [-DDEF_FILES=file.def;...] -P check_tables.cmake
#
# DLL names are compared without case and without ".dll". DEF_FILES add the
# functions of each .def file (its LIBRARY line names the DLL) to IMPORTS.
cmake_minimum_required(VERSION 3.25)

function(normalise entries out)
  set(result "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^([^:]+):(.*)$" _ "${entry}")
    string(TOUPPER "${CMAKE_MATCH_1}" dll)
    string(REGEX REPLACE "\\.DLL$" "" dll "${dll}")
    list(APPEND result "${dll}:${CMAKE_MATCH_2}")
  endforeach()
  list(SORT result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(compare what got want)
  set(missing ${want})
  set(extra ${got})
  list(REMOVE_ITEM missing ${got})
  list(REMOVE_ITEM extra ${want})
  if(missing OR extra)
    string(REPLACE ";" "\n    " missing "${missing}")
    string(REPLACE ";" "\n    " extra "${extra}")
    set(failures "${failures}  ${what} missing:\n    ${missing}\n  ${what} not expected:\n    ${extra}\n"
        PARENT_SCOPE)
  endif()
endfunction()

set(wanted_imports ${IMPORTS})
foreach(def IN LISTS DEF_FILES)
  file(STRINGS ${def} lines)
  set(dll "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*$" "" line "${line}")  # comments
    string(STRIP "${line}" line)
    if(line MATCHES "^LIBRARY +([^ ]+)")
      set(dll "${CMAKE_MATCH_1}")
    elseif(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND NOT line STREQUAL "")
      list(APPEND wanted_imports "${dll}:${line}")
    endif()
  endforeach()
endforeach()

execute_process(COMMAND ${READOBJ} --coff-imports --coff-exports ${FILE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READOBJ} ${FILE} failed: ${errors}")
endif()
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(imports "")
set(exports "")
set(section "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Import {")
    set(section import)
  elseif(line MATCHES "^Export {")
    set(section export)
  elseif(line MATCHES "^}")
    set(section "")
  elseif(section STREQUAL "import" AND line MATCHES "^  Name: (.+)$")
    set(dll "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "import" AND line MATCHES "^  Symbol: ([^ ]+) ")
    list(APPEND imports "${dll}:${CMAKE_MATCH_1}")
  elseif(section STREQUAL "export" AND line MATCHES "^  Name: (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")  # an unnamed slot has no name
  endif()
endforeach()

set(failures "")
normalise("${imports}" imports)
normalise("${wanted_imports}" wanted_imports)
list(SORT exports)
set(wanted_exports ${EXPORTS})
list(SORT wanted_exports)
compare(exports "${exports}" "${wanted_exports}")
compare(imports "${imports}" "${wanted_imports}")
list(LENGTH exports export_count)
list(LENGTH imports import_count)
if(failures)
  message(FATAL_ERROR "${FILE}:\n${failures}")
endif()
message(STATUS "${FILE}: exactly the ${export_count} exports and ${import_count} imports listed")
