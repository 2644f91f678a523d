/*
 * Expands the header's list of Win32 calls into the table's definitions.
 */
#include "win32/syscalls.h"

namespace win32 {

CALL_TABLE_SYSTEM_FUNCTIONS(VAVEDAD_WIN32_CALLS);
CALL_TABLE_DEFINE(VAVEDAD_WIN32_CALLS);

}  // namespace win32
