// Puts a finished file image at a path the way an export should.
#ifndef VAVEDAD_BITMAP_EXPORT_FILE_H
#define VAVEDAD_BITMAP_EXPORT_FILE_H

#include "win32/win32.h"

namespace vavedad {

// Writes `size` bytes to file_name in one WriteFile.
//
// A regular file, or none, is replaced only by a complete new one: the
// bytes go to a temporary file "bmpXXXX.tmp" beside it, which is flushed
// to the disk and then takes file_name's place, with the permissions of the
// file it replaces. Any failure leaves the file that was there as it was
// and removes the temporary file. A link is followed: the file it names is
// replaced, and a link to nowhere gives way to the new file.
//
// A device or a FIFO is written to as it is, and is never removed.
void WriteExportFile(const char* file_name, const void* bytes, DWORD size);

}  // namespace vavedad

#endif  // VAVEDAD_BITMAP_EXPORT_FILE_H
