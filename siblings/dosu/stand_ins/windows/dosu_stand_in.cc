// DOSU.dll's stand-in for Windows builds, where the host supplies the real
// one: vavedad.dll links against it, and programs that load vavedad.dll here
// run with it. It works on real files without reading them as PDF:
// DOSU_open and DOSU_addPDF open their files for reading and keep them open,
// as a library that reads lazily does, and DOSU_close writes the opened
// file's bytes followed by the added files' bytes to a new file beside the
// opened one and moves it over the opened path, then closes them all. The
// tests link the double of DOSU instead (testing/doubles/dosu_double.h).
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "dosu/dosu.h"

namespace {

// An open document: the files it reads, held open from open to close.
struct Document {
  std::string path;
  std::vector<HANDLE> files;  // the opened file first, then the added ones
};

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool AppendFile(HANDLE from, HANDLE to) {
  if (SetFilePointer(from, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    DWORD put = 0;
    if (!WriteFile(to, buffer, got, &put, nullptr) || put != got) return false;
  }
}

// Writes the merged bytes to a new file beside the document and moves it
// over the document's path; the files read are closed before the move.
int WriteBack(Document& document) {
  const std::string fresh = document.path + ".dosu-new";
  HANDLE out = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = out != INVALID_HANDLE_VALUE;
  for (HANDLE file : document.files) ok = ok && AppendFile(file, out);
  if (out != INVALID_HANDLE_VALUE) ok = CloseHandle(out) && ok;
  for (HANDLE file : document.files) CloseHandle(file);
  document.files.clear();
  if (ok) ok = MoveFileExA(fresh.c_str(), document.path.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok && out != INVALID_HANDLE_VALUE) DeleteFileA(fresh.c_str());
  return ok ? DOSU_OK : DOSU_E_WRITE;
}

// Like the library it stands in for, it lets no exception out.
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
  return Guarded([&] {
    if (!handle) return DOSU_E_ARGUMENT;
    *handle = nullptr;
    if (!path || !*path) return DOSU_E_ARGUMENT;
    if (mode != DOSU_MODE_CHANGE) return DOSU_E_MODE;
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return DOSU_E_OPEN;
    *handle = new Document{path, {file}};
    return DOSU_OK;
  });
}

int DOSU_addPDF(DOSU_HANDLE handle, const char* path) noexcept {
  return Guarded([&] {
    if (!handle) return DOSU_E_HANDLE;
    if (!path || !*path) return DOSU_E_ARGUMENT;
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return DOSU_E_OPEN;
    static_cast<Document*>(handle)->files.push_back(file);
    return DOSU_OK;
  });
}

int DOSU_close(DOSU_HANDLE* handle) noexcept {
  return Guarded([&] {
    if (!handle) return DOSU_E_ARGUMENT;
    if (!*handle) return DOSU_E_HANDLE;
    auto* document = static_cast<Document*>(*handle);
    *handle = nullptr;
    const int result = document->files.size() > 1 ? WriteBack(*document) : DOSU_OK;
    for (HANDLE file : document->files) CloseHandle(file);
    delete document;
    return result;
  });
}

}  // extern "C"
