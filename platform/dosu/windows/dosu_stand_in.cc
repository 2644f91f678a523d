/*
 * Answers the open, add and close calls without reading any PDF structure: it holds the named
 * files open, and on close joins their bytes end to end and moves the result over the document's
 * path. A handle is a pointer to a heap Document, made by DOSU_open and freed by DOSU_close. One
 * process-wide state, used under its mutex, holds the results to return and a record of the calls
 * made.
 */
#include "dosu_stand_in.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct StandIn {
  std::mutex mutex;
  int openResult = DOSU_OK;
  int addResult = DOSU_OK;
  int closeResult = DOSU_OK;
  DOSUStandInCalls calls{};
};

StandIn& standIn() {
  static StandIn s;
  return s;
}

void CopyPath(char (&to)[1024], const char* from) {
  if (!from) from = "";
  // strncpy adds no terminator when the source fills its limit, so the last byte is set by hand; a
  // longer path is cut to 1023 characters.
  std::strncpy(to, from, sizeof to - 1);
  to[sizeof to - 1] = '\0';
}

// An open document: the files it reads, held open from open to close.
struct Document {
  std::string path;
  std::vector<HANDLE> files;  // the opened file first, then the added ones
};

HANDLE OpenForReading(const char* path) {
  // Sharing for reading alone keeps others from writing, deleting or replacing the file while the
  // handle is open.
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
  // CREATE_NEW fails where the name is taken, so a file already there is neither overwritten here
  // nor deleted below.
  HANDLE out = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = out != INVALID_HANDLE_VALUE;
  for (HANDLE file : document.files) ok = ok && AppendFile(file, out);
  // CloseHandle stands first so that it runs even when the copying failed.
  if (out != INVALID_HANDLE_VALUE) ok = CloseHandle(out) && ok;
  for (HANDLE file : document.files) CloseHandle(file);
  // Emptied so that DOSU_close, which closes what is left in the list, does not close these
  // handles twice.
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
    StandIn& s = standIn();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counted before the arguments are checked, so refused calls show in the record too.
    ++s.calls.opens;
    s.calls.lastMode = mode;
    CopyPath(s.calls.lastOpened, path);
    if (!handle) return DOSU_E_ARGUMENT;
    *handle = nullptr;
    if (!path || !*path) return DOSU_E_ARGUMENT;
    if (mode != DOSU_MODE_CHANGE) return DOSU_E_MODE;
    // A set failure is returned before the file is touched, so the path need not exist.
    if (s.openResult != DOSU_OK) return s.openResult;
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return DOSU_E_OPEN;
    auto* document = new Document{path, {file}};
    ++s.calls.openDocuments;
    *handle = document;
    return DOSU_OK;
  });
}

int DOSU_addPDF(DOSU_HANDLE handle, const char* path) noexcept {
  return Guarded([&] {
    StandIn& s = standIn();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls.adds;
    CopyPath(s.calls.lastAdded, path);
    if (!handle) return DOSU_E_HANDLE;
    if (!path || !*path) return DOSU_E_ARGUMENT;
    if (s.addResult != DOSU_OK) return s.addResult;
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return DOSU_E_OPEN;
    static_cast<Document*>(handle)->files.push_back(file);
    return DOSU_OK;
  });
}

int DOSU_close(DOSU_HANDLE* handle) noexcept {
  return Guarded([&] {
    StandIn& s = standIn();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls.closes;
    if (!handle) return DOSU_E_ARGUMENT;
    if (!*handle) return DOSU_E_HANDLE;
    auto* document = static_cast<Document*>(*handle);
    *handle = nullptr;
    --s.calls.openDocuments;
    int result = s.closeResult;
    // With no added file nothing is written; a set failure also skips the write, but the document
    // is freed all the same.
    if (result == DOSU_OK && document->files.size() > 1) result = WriteBack(*document);
    for (HANDLE file : document->files) CloseHandle(file);
    delete document;
    return result;
  });
}

void DOSUStandIn_SetResults(int open, int add, int close) {
  std::lock_guard<std::mutex> lock(standIn().mutex);
  standIn().openResult = open;
  standIn().addResult = add;
  standIn().closeResult = close;
}

void DOSUStandIn_GetCalls(DOSUStandInCalls* calls) {
  std::lock_guard<std::mutex> lock(standIn().mutex);
  if (calls) *calls = standIn().calls;
}

void DOSUStandIn_Reset(void) {
  StandIn& s = standIn();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.openResult = s.addResult = s.closeResult = DOSU_OK;
  // Documents still open will each lower this count when closed: with two open, a reset keeps 2,
  // and their closes bring it to 0 rather than -2.
  const int stillOpen = s.calls.openDocuments;
  s.calls = DOSUStandInCalls{};
  s.calls.openDocuments = stillOpen;
}

}  // extern "C"
