#include <cstring>
#include <memory>
#include <new>

#include "dosu/dosu.h"
#include "files/file_identity.h"
#include "files/handle.h"
#include "files/paths.h"
#include "files/replace_lock.h"
#include "files/replacement_file.h"
#include "vavedad/vavedad.h"
#include "win32/syscalls.h"

using vavedad::FileIdentity;
using vavedad::Handle;
using vavedad::kPathBuffer;

namespace {

static_assert(VAVEDAD_ADDPDF_OPEN_FAILED == static_cast<int>(0x80020009u), "DISP_E_EXCEPTION");

constexpr DWORD kCopyChunk = 1u << 20;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Rounds of finding the target and taking its lock, for a link that is
// pointed elsewhere meanwhile.
constexpr int kLockRounds = 3;

int Code(DWORD error) { return static_cast<int>(error != NO_ERROR ? error : ERROR_GEN_FAILURE); }

// The target, opened through any links for reading and writing, as only a
// file the caller could write is replaced: another user's document in a
// directory the caller may write to stays theirs, as the writers leave such
// a file alone. A read-only one is opened for reading: its attribute is no
// bar, as the merge lifts it for the rename. Opened so, it is not written.
HANDLE OpenWritableTarget(const char* targetPdf) {
  const HANDLE writable =
      win32::CreateFileA(targetPdf, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writable != INVALID_HANDLE_VALUE || win32::GetLastError() != ERROR_ACCESS_DENIED)
    return writable;
  Handle readable(win32::CreateFileA(targetPdf, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  FileIdentity identity;
  if (!readable.valid() || !vavedad::IdentityOf(readable.get(), &identity) ||
      (identity.attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return INVALID_HANDLE_VALUE;
  return readable.Release();
}

// The target, opened for reading through any links and held while it is
// merged: sharing everything, so that the PDF library may read it and it
// stops no one, and under its lock. `path` is the file's own path (a link
// resolved), the one the merge replaces. False if the target cannot be
// had: not there, a link to nothing or a loop of links, no regular file,
// or no lock to be had.
bool OpenLockedTarget(const char* targetPdf, vavedad::ReplaceLock* lock, Handle* target,
                      FileIdentity* identity, char (&path)[kPathBuffer]) {
  for (int round = 0; round < kLockRounds; ++round) {
    {
      const Handle found(OpenWritableTarget(targetPdf));
      if (!found.valid() || win32::GetFileType(found.get()) != FILE_TYPE_DISK ||
          !vavedad::FinalPathOf(found.get(), targetPdf, path))
        return false;
    }
    if (lock->Acquire(path) != 0) return false;
    // What the lock's last holder left there is the file to merge into.
    target->Reset(win32::CreateFileA(targetPdf, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    char again[kPathBuffer];
    if (!target->valid() || !vavedad::FinalPathOf(target->get(), targetPdf, again) ||
        !vavedad::IdentityOf(target->get(), identity))
      return false;
    if (vavedad::SamePath(again, path)) return true;
    lock->Release();
  }
  return false;
}

// What a merge holds from the target's lock to its end, in the order it
// lets go: the new file, the target, the lock.
struct Merge {
  char target_path[kPathBuffer];
  vavedad::ReplaceLock lock;
  Handle target;
  FileIdentity target_identity;
  vavedad::ReplacementFile merged;
};

// Copies all of `from` to `to`; 0 or the Win32 code of the failure.
DWORD CopyContents(HANDLE from, HANDLE to) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunk]);
  if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
  for (;;) {
    DWORD got = 0;
    if (!win32::ReadFile(from, buffer.get(), kCopyChunk, &got, nullptr))
      return win32::GetLastError();
    if (got == 0) return 0;
    DWORD put = 0;
    if (!win32::WriteFile(to, buffer.get(), got, &put, nullptr)) return win32::GetLastError();
    if (put != got) return ERROR_WRITE_FAULT;
  }
}

}  // namespace

// The merge is built aside: the source is copied to a new file beside the
// target, the PDF library opens that copy and adds the target to it (read
// where it is, never moved or written), and the finished copy is flushed
// and renamed over the target. The target's name holds the former document
// or the whole merge at every moment, and merges into one target follow one
// another under its lock.
int CFileExporter::AddPDF(char* sourcePdf, char* targetPdf) {
  if (!sourcePdf || !targetPdf) return VAVEDAD_ADDPDF_NOTHING_TOUCHED;
  // A target of 1024 bytes or more, its terminator counted, is refused.
  if (strnlen(targetPdf, kPathBuffer) + 1 >= kPathBuffer) return VAVEDAD_ADDPDF_NOTHING_TOUCHED;

  // On the heap: the paths would take a stack frame past one page, which
  // Windows code may only take with a stack probe of the C runtime.
  std::unique_ptr<Merge> merge(new (std::nothrow) Merge);
  if (!merge) return VAVEDAD_ADDPDF_NOTHING_TOUCHED;
  if (!OpenLockedTarget(targetPdf, &merge->lock, &merge->target, &merge->target_identity,
                        merge->target_path))
    return VAVEDAD_ADDPDF_NOTHING_TOUCHED;

  Handle source(win32::CreateFileA(sourcePdf, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source.valid()) return Code(win32::GetLastError());
  const DWORD type = win32::GetFileType(source.get());
  if (type != FILE_TYPE_DISK) {
    // A device or a pipe would never end; Windows will not copy one either.
    const DWORD error = win32::GetLastError();
    return Code(type == FILE_TYPE_UNKNOWN && error != NO_ERROR ? error : ERROR_ACCESS_DENIED);
  }
  FileIdentity source_identity;
  if (!vavedad::IdentityOf(source.get(), &source_identity)) return Code(win32::GetLastError());
  // The target itself, by whatever name: its copy would be the file that is
  // being replaced, which no copy may be made to (as the former protocol
  // found it moved aside).
  if (source_identity.SameFileAs(merge->target_identity))
    return static_cast<int>(ERROR_FILE_NOT_FOUND);

  vavedad::ReplacementFile& merged = merge->merged;
  if (DWORD error =
          merged.Create(merge->target_path, "vak", merge->target.get(), merge->target_identity))
    return Code(error);
  if (DWORD error = CopyContents(source.get(), merged.handle())) return Code(error);
  source.Close();
  if (DWORD error = merged.Close()) return Code(error);

  DOSU_HANDLE document = 0;
  if (DOSU_open(merged.path(), DOSU_MODE_CHANGE, &document) != DOSU_OK)
    return VAVEDAD_ADDPDF_OPEN_FAILED;
  int result = DOSU_addPDF(document, merge->target_path);
  const int closed = DOSU_close(&document);
  if (result == DOSU_OK) result = closed;
  if (result != DOSU_OK) return result;

  // Windows replaces no file that is open.
  merge->target.Close();
  bool renaming = false;
  if (DWORD error = merged.Commit(&renaming))
    return renaming ? VAVEDAD_ADDPDF_NOTHING_TOUCHED : Code(error);
  return VAVEDAD_ADDPDF_OK;
}
