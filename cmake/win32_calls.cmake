# The Win32 calls of the platform table, read from the table's own X-macro
# (VAVEDAD_WIN32_CALLS in platform/win32/syscalls.h), so that the checks of
# the Windows DLLs' import tables follow the table as calls are added.
#
# vavedad_win32_calls(<var>) sets <var> to DLL:name for each entry, in table
# order: SHLWAPI for the shell's path functions (Path*), ADVAPI32 for the
# file security calls (*FileSecurity*), KERNEL32 for the rest. CMake configures again when the header changes.
function(vavedad_win32_calls out)
  set(header ${PROJECT_SOURCE_DIR}/platform/win32/syscalls.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)
  # The macro's definition: its first line and every continued one.
  string(REGEX MATCH "#define VAVEDAD_WIN32_CALLS\\(X\\)([^\n]*\\\\\n)+[^\n]*" block "${text}")
  # Each entry opens with "X(result type, name,".
  string(REGEX MATCHALL "X\\([^,()]+,[ \t\\\\\n]*[A-Za-z_][A-Za-z0-9_]*" entries "${block}")
  set(calls "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*,[ \t\\\\\n]*" "" name "${entry}")
    if(name MATCHES "^Path")
      list(APPEND calls SHLWAPI:${name})
    elseif(name MATCHES "FileSecurity")
      list(APPEND calls ADVAPI32:${name})
    else()
      list(APPEND calls KERNEL32:${name})
    endif()
  endforeach()
  list(LENGTH calls count)
  if(count LESS 5)
    message(FATAL_ERROR "found only ${count} calls in VAVEDAD_WIN32_CALLS of ${header}")
  endif()
  set(${out} ${calls} PARENT_SCOPE)
endfunction()
