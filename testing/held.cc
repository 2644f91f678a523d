/*
 * Takes the snapshot from the Linux layer's own counters and a walk of /proc/self/fd; fds stays 0
 * if that directory cannot be opened.
 */
#include "testing/held.h"

#if !defined(_WIN32)
#include <dirent.h>

#include "win32/linux/layer_stats.h"
#endif

namespace testutil {

#if defined(_WIN32)
Held HeldNow() { return Held{}; }
#else
Held HeldNow() {
  Held held;
  held.blocks = Win32Layer_LiveBlocks();
  held.handles = Win32Layer_OpenHandles();
  if (DIR* dir = opendir("/proc/self/fd")) {
    // Skips "." and ".."; five numbered entries end as fds = 4.
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++held.fds;
    closedir(dir);
    --held.fds;  // the directory stream's own
  }
  return held;
}
#endif

}  // namespace testutil
