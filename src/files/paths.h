// Paths of the files an export puts in place: where a link leads, and the
// names of the files that stand beside it while it is replaced.
#ifndef VAVEDAD_FILES_PATHS_H
#define VAVEDAD_FILES_PATHS_H

#include <cstddef>

#include "win32/win32.h"

namespace vavedad {

// Every path the library builds fits in this, its terminator included.
constexpr size_t kPathBuffer = 1024;

// The path of the file that `file`, opened as `given`, is: every link
// resolved, in the plain form that every call takes. Where the system has
// none to give, the name as given. False if it does not fit kPathBuffer.
bool FinalPathOf(HANDLE file, const char* given, char (&path)[kPathBuffer]);

// Where the file name starts in `path`, past its directory and separator.
size_t NameStart(const char* path);

// The name, in `path`'s directory, of a file that stands beside `path`
// while it is replaced: `prefix`, 16 hex digits that `path`'s file name
// gives (letters taken without case, as Windows takes names), then
// `suffix`, with "-n" before it for n > 0. So a leftover says by its name
// which file it was beside. False if it does not fit kPathBuffer.
bool NameBeside(const char* path, const char* prefix, int n, const char* suffix,
                char (&name)[kPathBuffer]);

// Whether the two paths are the same string.
bool SamePath(const char* a, const char* b);

}  // namespace vavedad

#endif  // VAVEDAD_FILES_PATHS_H
