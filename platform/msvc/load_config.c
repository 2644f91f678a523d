/* The load configuration of a 32-bit module, which a compiler runtime would
 * supply: it points the system at the table of the module's registered
 * exception handlers (/SAFESEH), so that only those may handle exceptions
 * raised in it. The linker makes the table and its count. */
#include <windows.h>

#if defined(_M_IX86)

extern void* __safe_se_handler_table[];
extern BYTE __safe_se_handler_count; /* its address is the count */

const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY32),
    .SEHandlerTable = (DWORD)__safe_se_handler_table,
    .SEHandlerCount = (DWORD)&__safe_se_handler_count,
};

#endif
