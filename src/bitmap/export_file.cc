#include "bitmap/export_file.h"

#include <cstring>
#include <memory>
#include <new>

#include "files/file_identity.h"
#include "files/handle.h"
#include "files/paths.h"
#include "files/replace_lock.h"
#include "files/replacement_file.h"
#include "win32/syscalls.h"

namespace vavedad {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool WriteAll(HANDLE file, const void* bytes, DWORD size) {
  DWORD written = 0;
  return win32::WriteFile(file, bytes, size, &written, nullptr) && written == size;
}

// What stands at a path, as an export sees it: nothing, a file the caller
// may write (its final path found), or anything else, which is left alone.
enum class Destination { kNone, kFile, kDevice, kRefused };

// Opened for writing, not shared: only a file the caller could write to is
// replaced, and not while another holds it. A device or a FIFO is written
// through the handle left in *device.
Destination Inspect(const char* file_name, Handle* device, char (&path)[kPathBuffer]) {
  Handle there(win32::CreateFileA(file_name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!there.valid()) {
    // A link to nothing is refused at the rename, which replaces nothing.
    if (win32::GetLastError() != ERROR_FILE_NOT_FOUND) return Destination::kRefused;
    const size_t length = strnlen(file_name, kPathBuffer);
    if (length >= kPathBuffer) return Destination::kRefused;
    std::memcpy(path, file_name, length + 1);
    return Destination::kNone;
  }
  const DWORD type = win32::GetFileType(there.get());
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    device->Reset(there.Release());
    return Destination::kDevice;
  }
  if (type != FILE_TYPE_DISK || !FinalPathOf(there.get(), file_name, path))
    return Destination::kRefused;
  return Destination::kFile;
}

// What an export holds from the lock to its end, in the order it lets go:
// the new file, the file it replaces, the lock.
struct Export {
  char path[kPathBuffer];
  char now[kPathBuffer];
  ReplaceLock lock;
  Handle replaced;
  FileIdentity identity;
  ReplacementFile file;
};

}  // namespace

void WriteExportFile(const char* file_name, const void* bytes, DWORD size) {
  // On the heap: the paths would take a stack frame past one page, which
  // Windows code may only take with a stack probe of the C runtime.
  std::unique_ptr<Export> state(new (std::nothrow) Export);
  if (!state) return;
  Handle device;
  Destination destination = Inspect(file_name, &device, state->path);
  if (destination == Destination::kDevice) {
    WriteAll(device.get(), bytes, size);
    return;
  }
  if (destination == Destination::kRefused) return;

  // Exports to one file follow one another; what is there is looked at
  // again once it is this call's turn.
  if (state->lock.Acquire(state->path) != 0) return;
  destination = Inspect(file_name, &device, state->now);
  if (destination == Destination::kDevice) {
    WriteAll(device.get(), bytes, size);
    return;
  }
  if (destination == Destination::kRefused ||
      (destination == Destination::kFile && !SamePath(state->now, state->path)))
    return;

  if (destination == Destination::kFile) {
    state->replaced.Reset(win32::CreateFileA(state->path, GENERIC_READ, kShareAll, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!state->replaced.valid() || !IdentityOf(state->replaced.get(), &state->identity)) return;
  }
  ReplacementFile& file = state->file;
  if (file.Create(state->path, "bmp", state->replaced.get(), state->identity) != 0) return;
  if (!WriteAll(file.handle(), bytes, size)) return;
  // Windows replaces no file that is open.
  state->replaced.Close();
  bool renaming = false;
  file.Commit(&renaming);
}

}  // namespace vavedad
