// Puts a finished file image at a path the way an export should.
#ifndef VAVEDAD_BITMAP_EXPORT_FILE_H
#define VAVEDAD_BITMAP_EXPORT_FILE_H

#include "win32/win32.h"

namespace vavedad {

// Writes `size` bytes to file_name in one WriteFile.
//
// A regular file that the caller could open for writing, or none, is
// replaced only by a complete new one: the bytes go to a new file
// "bmp<16 hex>.tmp" beside it (files/replacement_file.h), which has the
// replaced file's security and extended attributes, is flushed to the disk
// and then renamed over file_name, the rename written through. Exports to
// one file follow one another (files/replace_lock.h). Any failure leaves
// the file that was there as it was and removes the new one. A link is
// followed, and the file it names replaced; a link to nothing, or a loop
// of links, is left as it is and nothing is written.
//
// A device or a FIFO is written to as it is, and is never removed.
void WriteExportFile(const char* file_name, const void* bytes, DWORD size);

}  // namespace vavedad

#endif  // VAVEDAD_BITMAP_EXPORT_FILE_H
