# Makes an import library for lld-link with llvm-dlltool.
#
#   cmake -DDLLTOOL=... -DMACHINE=i386|i386:x86-64 -DOUTPUT=<name>.lib [-DKILL_AT=ON]
#         (-DDEF=<file>.def | -DNM=... -DMINGW_LIBRARY=lib<name>.a -DDLL=<NAME>.dll)
#         -P msvc_import_library.cmake
#
# DEF: the .def file as it stands. MINGW_LIBRARY: the .def is made beside
# OUTPUT from every import of mingw-w64's import library of that DLL, with
# the decoration mingw-w64 gives it (GlobalAlloc@8 on x86), since lld-link's
# /SAFESEH refuses GNU dlltool's import objects themselves.
# KILL_AT (always with MINGW_LIBRARY): on x86, the imported name is the
# symbol without its @n, as the system DLLs export their stdcall functions.
cmake_minimum_required(VERSION 3.25)

if(DEFINED MINGW_LIBRARY)
  execute_process(COMMAND ${NM} ${MINGW_LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${MINGW_LIBRARY} failed: ${errors}")
  endif()
  # "00000000 I __imp__GlobalAlloc@8": the import entries, one per function.
  string(REGEX MATCHALL "I __imp_[^\r\n]+" entries "${symbols}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^I __imp_" "" name "${entry}")
    # On x86, C names carry one more leading underscore than they are
    # written with (fastcall names begin with @ instead).
    if(MACHINE STREQUAL "i386" AND name MATCHES "^_")
      string(SUBSTRING "${name}" 1 -1 name)
    endif()
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(LENGTH names count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no imports found in ${MINGW_LIBRARY}")
  endif()
  string(REPLACE ";" "\n  " lines "${names}")
  get_filename_component(base "${OUTPUT}" NAME_WE)
  get_filename_component(folder "${OUTPUT}" DIRECTORY)
  set(DEF "${folder}/${base}.def")
  file(WRITE "${DEF}" "LIBRARY ${DLL}\nEXPORTS\n  ${lines}\n")
  set(KILL_AT ON)
endif()

set(kill_at "")
if(KILL_AT AND MACHINE STREQUAL "i386")
  set(kill_at -k)
endif()
execute_process(COMMAND ${DLLTOOL} -m ${MACHINE} ${kill_at} -d ${DEF} -l ${OUTPUT}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} -d ${DEF} failed: ${errors}")
endif()
