// Reading a source image file whole, before anything is written.
#ifndef RIDARIV_SOURCE_FILE_H
#define RIDARIV_SOURCE_FILE_H

#include <cstddef>

#include "picture.h"

namespace ridariv {

// Reads the regular file at `path` into *data (*size bytes). Returns
// RIDARIV_OK, RIDARIV_E_OPEN_SOURCE (missing, unreadable, not a regular
// file, or a read error), RIDARIV_E_TOO_LARGE or RIDARIV_E_NO_MEMORY.
int ReadSourceFile(const char* path, Buffer* data, std::size_t* size);

}  // namespace ridariv

#endif  // RIDARIV_SOURCE_FILE_H
