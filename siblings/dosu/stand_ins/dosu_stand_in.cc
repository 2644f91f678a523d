// DOSU.dll's stand-in, for the Windows builds, where the host supplies the
// real one (dosu_stand_in.h): the one source of the DLL that the mingw-w64
// build's vavedad.dll links against and its demo host runs with, and of the
// one the MSVC-ABI build's test host loads. Built in the MSVC-ABI build with
// no C++ library of its own, so with plain data, the process heap and a lock
// of the system's.
#include <windows.h>

#include <new>

#include "dosu_stand_in.h"

namespace {

SRWLOCK g_lock = SRWLOCK_INIT;
int g_open_result = DOSU_OK;
int g_add_result = DOSU_OK;
int g_close_result = DOSU_OK;
DOSUStandInCalls g_calls;

class Locked {
 public:
  Locked() { AcquireSRWLockExclusive(&g_lock); }
  ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

void CopyPath(char (&to)[1024], const char* from) { lstrcpynA(to, from ? from : "", sizeof to); }

// An open document: the files it reads, held open from open to close.
struct Document {
  char path[1024];
  HANDLE files[16];  // the opened file first, then the added ones
  int file_count;
};

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool AppendFile(HANDLE from, HANDLE to, BYTE* buffer, DWORD size) {
  if (SetFilePointer(from, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, size, &got, nullptr)) return false;
    if (got == 0) return true;
    DWORD put = 0;
    if (!WriteFile(to, buffer, got, &put, nullptr) || put != got) return false;
  }
}

void CloseFiles(Document& document) {
  for (int i = 0; i < document.file_count; ++i) CloseHandle(document.files[i]);
  document.file_count = 0;
}

// Writes the merged bytes to a new file beside the document and moves it
// over the document's path; the files read are closed before the move.
int WriteBack(Document& document) {
  char fresh[1024 + 16];
  lstrcpynA(fresh, document.path, sizeof fresh);
  lstrcatA(fresh, ".dosu-new");
  const DWORD kBuffer = 64 * 1024;
  auto* buffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, kBuffer));
  HANDLE out =
      CreateFileA(fresh, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = buffer && out != INVALID_HANDLE_VALUE;
  for (int i = 0; ok && i < document.file_count; ++i)
    ok = AppendFile(document.files[i], out, buffer, kBuffer);
  if (out != INVALID_HANDLE_VALUE) ok = CloseHandle(out) && ok;
  if (buffer) HeapFree(GetProcessHeap(), 0, buffer);
  CloseFiles(document);
  if (ok) ok = MoveFileExA(fresh, document.path, MOVEFILE_REPLACE_EXISTING) != FALSE;
  if (!ok && out != INVALID_HANDLE_VALUE) DeleteFileA(fresh);
  return ok ? DOSU_OK : DOSU_E_WRITE;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

int DOSU_open(const char* path, int mode, DOSU_HANDLE* handle) DOSU_NOEXCEPT {
  Locked lock;
  ++g_calls.opens;
  g_calls.lastMode = mode;
  CopyPath(g_calls.lastOpened, path);
  if (!handle) return DOSU_E_ARGUMENT;
  *handle = nullptr;
  if (!path || !*path) return DOSU_E_ARGUMENT;
  if (mode != DOSU_MODE_CHANGE) return DOSU_E_MODE;
  if (g_open_result != DOSU_OK) return g_open_result;
  auto* document = new (std::nothrow) Document{};
  if (!document) return DOSU_E_MEMORY;
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) {
    delete document;
    return DOSU_E_OPEN;
  }
  CopyPath(document->path, path);
  document->files[document->file_count++] = file;
  ++g_calls.openDocuments;
  *handle = document;
  return DOSU_OK;
}

int DOSU_addPDF(DOSU_HANDLE handle, const char* path) DOSU_NOEXCEPT {
  Locked lock;
  ++g_calls.adds;
  CopyPath(g_calls.lastAdded, path);
  if (!handle) return DOSU_E_HANDLE;
  if (!path || !*path) return DOSU_E_ARGUMENT;
  if (g_add_result != DOSU_OK) return g_add_result;
  auto* document = static_cast<Document*>(handle);
  if (document->file_count == sizeof document->files / sizeof document->files[0]) return DOSU_E_ADD;
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return DOSU_E_OPEN;
  document->files[document->file_count++] = file;
  return DOSU_OK;
}

int DOSU_close(DOSU_HANDLE* handle) DOSU_NOEXCEPT {
  Locked lock;
  ++g_calls.closes;
  if (!handle) return DOSU_E_ARGUMENT;
  if (!*handle) return DOSU_E_HANDLE;
  auto* document = static_cast<Document*>(*handle);
  *handle = nullptr;
  --g_calls.openDocuments;
  int result = g_close_result;
  if (result == DOSU_OK && document->file_count > 1) result = WriteBack(*document);
  CloseFiles(*document);
  delete document;
  return result;
}

void DOSUStandIn_SetResults(int open, int add, int close) {
  Locked lock;
  g_open_result = open;
  g_add_result = add;
  g_close_result = close;
}

void DOSUStandIn_GetCalls(DOSUStandInCalls* calls) {
  Locked lock;
  if (calls) *calls = g_calls;
}

void DOSUStandIn_Reset(void) {
  Locked lock;
  g_open_result = g_add_result = g_close_result = DOSU_OK;
  const int still_open = g_calls.openDocuments;
  g_calls = DOSUStandInCalls{};
  g_calls.openDocuments = still_open;
}

}  // extern "C"
