// The three C functions: argument checks, the handle, and the guarantee that
// no exception crosses into a C caller.
#include "dosu/dosu.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "dosu/document.h"

namespace {

// The path the document is written back to: a link is followed, so that the
// file it names is replaced, not the link.
bool ResolvePath(const char* path, dosu::Document* document) {
  char* real = realpath(path, nullptr);
  if (!real) return false;
  document->path.assign(real);
  std::free(real);
  struct stat info;
  if (stat(document->path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  document->permissions = info.st_mode & 07777;
  document->owner = info.st_uid;
  document->group = info.st_gid;
  return true;
}

}  // namespace

extern "C" {

int DOSU_open(const char* path, int mode, DOSU_HANDLE* handle) {
  if (!handle) return DOSU_E_ARGUMENT;
  *handle = nullptr;
  if (!path || !*path) return DOSU_E_ARGUMENT;
  if (mode != DOSU_MODE_CHANGE) return DOSU_E_MODE;
  try {
    auto document = std::make_unique<dosu::Document>();
    if (!ResolvePath(path, document.get())) return DOSU_E_OPEN;
    int result = dosu::OpenPdf(document->path, &document->pdf);
    if (result != DOSU_OK) return result;
    document->version = dosu::DeclaredVersion(*document->pdf);
    // Most of a merge is reading objects; the document's are read while the
    // caller goes on to open the file it adds.
    document->reader.Start([pdf = document->pdf.get()](const std::atomic<bool>& stop) {
      dosu::ReadAllObjects(*pdf, stop);
    });
    *handle = document.release();
    return DOSU_OK;
  } catch (const std::bad_alloc&) {
    return DOSU_E_MEMORY;
  } catch (...) {
    return DOSU_E_INTERNAL;
  }
}

int DOSU_addPDF(DOSU_HANDLE handle, const char* path) {
  if (!handle) return DOSU_E_HANDLE;
  if (!path || !*path) return DOSU_E_ARGUMENT;
  auto& document = *static_cast<dosu::Document*>(handle);
  std::unique_ptr<QPDF> from;
  int result = dosu::OpenPdf(path, &from);
  if (result != DOSU_OK) return result;
  dosu::ReadAllObjects(*from, std::atomic<bool>(false));
  document.reader.Finish();
  result = dosu::AppendPages(document, *from);
  // Nothing of the added QPDF is needed any more, only its file, which the
  // copied streams keep open. The one added before it is freed while the
  // caller goes on; this one waits for the write.
  if (document.last_added) {
    document.releaser.Start(
        [previous = std::move(document.last_added)](const std::atomic<bool>&) mutable {
          previous.reset();
        });
  }
  document.last_added = std::move(from);
  return result;
}

int DOSU_close(DOSU_HANDLE* handle) {
  if (!handle) return DOSU_E_ARGUMENT;
  if (!*handle) return DOSU_E_HANDLE;
  std::unique_ptr<dosu::Document> document(static_cast<dosu::Document*>(*handle));
  *handle = nullptr;
  document->reader.Stop();
  // Nothing to write when no page was added: the file already holds the
  // document.
  return document->changed ? dosu::WriteBack(*document) : DOSU_OK;
}

}  // extern "C"
