/* Counters of what the platform layer holds, for tests that look for leaks:
 * the live global memory blocks and the open file handles. */
#ifndef VAVEDAD_PLATFORM_WIN32_LINUX_LAYER_STATS_H
#define VAVEDAD_PLATFORM_WIN32_LINUX_LAYER_STATS_H

#include <stddef.h>

#include "../win32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks allocated by GlobalAlloc and not yet freed. */
WIN32_LAYER_API size_t Win32Layer_LiveBlocks(void);

/* Handles returned by CreateFileA and not yet closed. */
WIN32_LAYER_API size_t Win32Layer_OpenHandles(void);

#ifdef __cplusplus
}
#endif

#endif /* VAVEDAD_PLATFORM_WIN32_LINUX_LAYER_STATS_H */
