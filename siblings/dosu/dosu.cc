// The three C functions: argument checks, the handle, and the one guard
// that keeps any exception from crossing into a C caller.
#include "dosu/dosu.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <qpdf/QPDF.hh>

#include "dosu/document.h"
#include "dosu/io/posix_calls.h"

namespace {

// The path the document is written back to: a link is followed, so that the
// file it names is replaced, not the link.
bool ResolvePath(const char* path, dosu::Document* document) {
  // Freed also when the copy below runs out of memory.
  std::unique_ptr<char, void (*)(void*)> real(dosu::posix::realpath(path, nullptr), &std::free);
  if (!real) return false;
  document->path.assign(real.get());
  struct stat info;
  if (dosu::posix::stat(document->path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  document->permissions = info.st_mode & 07777;
  document->owner = info.st_uid;
  document->group = info.st_gid;
  return true;
}

// qpdf's destructor gives every object it read a placeholder of its own,
// made the first time one is needed: an allocation in a destructor, which
// ends the process where memory has run out then. It is made here, once,
// while memory is there, by a QPDF that reads an object and goes.
void PrepareQpdfsRelease() {
  static std::once_flag once;
  std::call_once(once, [] {
    QPDF pdf;
    pdf.emptyPDF();
    pdf.getRoot().getKey("/Pages").getTypeCode();
  });
}

// The one exception guard around each function's body, as qpdf's C API has
// around each of its own: whatever the body's own handling misses comes
// back as a code.
template <typename Body>
int Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return DOSU_E_MEMORY;
  } catch (...) {
    return DOSU_E_INTERNAL;
  }
}

}  // namespace

extern "C" {

int DOSU_open(const char* path, int mode, DOSU_HANDLE* handle) noexcept {
  if (!handle) return DOSU_E_ARGUMENT;
  *handle = nullptr;
  if (!path || !*path) return DOSU_E_ARGUMENT;
  const int base = mode & (DOSU_BASE_DOCUMENT | DOSU_BASE_ADDED);
  if ((mode & ~base) != DOSU_MODE_CHANGE || base == (DOSU_BASE_DOCUMENT | DOSU_BASE_ADDED))
    return DOSU_E_MODE;
  return Guarded([&] {
    PrepareQpdfsRelease();
    auto document = std::make_unique<dosu::Document>();
    if (!ResolvePath(path, document.get())) return DOSU_E_OPEN;
    document->base_choice = base == DOSU_BASE_DOCUMENT ? dosu::BaseChoice::kDocument
                            : base == DOSU_BASE_ADDED  ? dosu::BaseChoice::kAdded
                                                       : dosu::BaseChoice::kAutomatic;
    const int result = dosu::OpenDocument(*document);
    if (result != DOSU_OK) return result;
    *handle = document.release();
    return DOSU_OK;
  });
}

int DOSU_addPDF(DOSU_HANDLE handle, const char* path) noexcept {
  if (!handle) return DOSU_E_HANDLE;
  if (!path || !*path) return DOSU_E_ARGUMENT;
  auto& document = *static_cast<dosu::Document*>(handle);
  return Guarded([&] { return dosu::AddFile(document, path); });
}

int DOSU_close(DOSU_HANDLE* handle) noexcept {
  if (!handle) return DOSU_E_ARGUMENT;
  if (!*handle) return DOSU_E_HANDLE;
  // Released on every way out, after the guard has caught what it must.
  std::unique_ptr<dosu::Document> document(static_cast<dosu::Document*>(*handle));
  *handle = nullptr;
  return Guarded([&] {
    // Nothing to write when no page was added: the file already holds the
    // document.
    return document->changed ? dosu::WriteBack(*document) : DOSU_OK;
  });
}

}  // extern "C"
