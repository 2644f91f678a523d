#include "fault_injector.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sys {
namespace testing {
namespace {

constexpr int kCalls = static_cast<int>(Call::kCount);

struct CallRule {
  Call call;
  int first;  // the per-operation count at which failures start
  DWORD error;
  bool persistent;
};

// The one injector's configuration and counts. The wrappers are plain
// functions in the table, so they find it here.
struct State {
  std::mutex mutex;
  bool installed = false;
  int total = 0;
  int per_call[kCalls] = {};
  std::vector<const char*> trace;  // names of the calls, this table's or another's
  std::vector<CallRule> call_rules;
  bool nth_rule = false;
  int nth_first = 0;
  DWORD nth_error = 0;
  bool nth_persistent = false;
  int short_write_at = 0;  // 0: none
  DWORD short_write_bytes = 0;
  bool platform_set = false;
  DWORD platform_id = 0;
  int exit_after = 0;  // 0: none
  int exit_code = 0;
  bool fired = false;

  void Reset() {
    total = 0;
    std::memset(per_call, 0, sizeof per_call);
    trace.clear();
    call_rules.clear();
    nth_rule = false;
    short_write_at = 0;
    platform_set = false;
    exit_after = 0;
    fired = false;
  }
};

State& state() {
  static State* s = new State;  // outlives any wrapper still running at exit
  return *s;
}

// What one counted call is to do.
struct Decision {
  int index = 0;  // its place among all counted calls
  bool fail = false;
  DWORD error = 0;
  bool short_write = false;
  DWORD short_bytes = 0;
  bool platform_set = false;
  DWORD platform_id = 0;
};

Decision Enter(Call call) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Decision d;
  d.index = ++s.total;
  const int nth = ++s.per_call[static_cast<int>(call)];
  s.trace.push_back(CallName(call));
  for (const CallRule& rule : s.call_rules) {
    if (rule.call == call && (nth == rule.first || (rule.persistent && nth > rule.first))) {
      d.fail = true;
      d.error = rule.error;
      break;
    }
  }
  if (!d.fail && s.nth_rule &&
      (d.index == s.nth_first || (s.nth_persistent && d.index > s.nth_first))) {
    d.fail = true;
    d.error = s.nth_error;
  }
  if (!d.fail && call == Call::WriteFile && nth == s.short_write_at) {
    d.short_write = true;
    d.short_bytes = s.short_write_bytes;
  }
  if (d.fail || d.short_write) s.fired = true;
  d.platform_set = s.platform_set;
  d.platform_id = s.platform_id;
  return d;
}

// Ends the process if the call just returned was the one to crash after.
void Leave(const Decision& d) {
  State& s = state();
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.exit_after || d.index != s.exit_after) return;
    code = s.exit_code;
  }
  // No flushing and no exit handlers: as abrupt as a crash.
  std::_Exit(code);
}

void SetError(DWORD error) { DefaultSetLastError()(error); }

template <typename T>
struct Identity {
  using type = T;
};

// One counted call: when faulted it returns `failed`, what the real call
// returns when it fails, after setting the last error; otherwise it is the
// default entry's call.
template <typename R, typename... P, typename... A>
R Counted(Call call, R(WINAPI* real)(P...), typename Identity<R>::type failed, A... args) {
  const Decision d = Enter(call);
  R result = failed;
  if (d.fail) {
    SetError(d.error);
  } else {
    result = real(args...);
  }
  Leave(d);
  return result;
}

// One wrapper per entry.
HGLOBAL WINAPI FaultGlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  return Counted(Call::GlobalAlloc, DefaultGlobalAlloc(), nullptr, uFlags, dwBytes);
}

LPVOID WINAPI FaultGlobalLock(HGLOBAL hMem) {
  return Counted(Call::GlobalLock, DefaultGlobalLock(), nullptr, hMem);
}

BOOL WINAPI FaultGlobalUnlock(HGLOBAL hMem) {
  return Counted(Call::GlobalUnlock, DefaultGlobalUnlock(), FALSE, hMem);
}

// A failed GlobalFree hands the block back.
HGLOBAL WINAPI FaultGlobalFree(HGLOBAL hMem) {
  return Counted(Call::GlobalFree, DefaultGlobalFree(), hMem, hMem);
}

SIZE_T WINAPI FaultGlobalSize(HGLOBAL hMem) {
  return Counted(Call::GlobalSize, DefaultGlobalSize(), 0, hMem);
}

HANDLE WINAPI FaultCreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                               DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                               HANDLE hTemplateFile) {
  return Counted(Call::CreateFileA, DefaultCreateFileA(), INVALID_HANDLE_VALUE, lpFileName,
                 dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                 dwFlagsAndAttributes, hTemplateFile);
}

BOOL WINAPI FaultWriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                           LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  const Decision d = Enter(Call::WriteFile);
  BOOL result = FALSE;
  if (d.fail) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    SetError(d.error);
  } else {
    DWORD bytes = nNumberOfBytesToWrite;
    if (d.short_write && d.short_bytes < bytes) bytes = d.short_bytes;
    result = DefaultWriteFile()(hFile, lpBuffer, bytes, lpNumberOfBytesWritten, lpOverlapped);
  }
  Leave(d);
  return result;
}

// A faulted ReadFile reads nothing.
BOOL WINAPI FaultReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                          LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  const Decision d = Enter(Call::ReadFile);
  BOOL result = FALSE;
  if (d.fail) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    SetError(d.error);
  } else {
    result = DefaultReadFile()(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                               lpOverlapped);
  }
  Leave(d);
  return result;
}

BOOL WINAPI FaultFlushFileBuffers(HANDLE hFile) {
  return Counted(Call::FlushFileBuffers, DefaultFlushFileBuffers(), FALSE, hFile);
}

DWORD WINAPI FaultGetFileType(HANDLE hFile) {
  return Counted(Call::GetFileType, DefaultGetFileType(), DWORD{FILE_TYPE_UNKNOWN}, hFile);
}

DWORD WINAPI FaultGetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath,
                                            DWORD dwFlags) {
  return Counted(Call::GetFinalPathNameByHandleA, DefaultGetFinalPathNameByHandleA(), DWORD{0},
                 hFile, lpszFilePath, cchFilePath, dwFlags);
}

BOOL WINAPI FaultCloseHandle(HANDLE hObject) {
  const Decision d = Enter(Call::CloseHandle);
  // Released either way: a failed close on Windows still frees the handle.
  BOOL result = DefaultCloseHandle()(hObject);
  if (d.fail) {
    SetError(d.error);
    result = FALSE;
  }
  Leave(d);
  return result;
}

BOOL WINAPI FaultDeleteFileA(LPCSTR lpFileName) {
  return Counted(Call::DeleteFileA, DefaultDeleteFileA(), FALSE, lpFileName);
}

BOOL WINAPI FaultSetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  return Counted(Call::SetFileAttributesA, DefaultSetFileAttributesA(), FALSE, lpFileName,
                 dwFileAttributes);
}

BOOL WINAPI FaultMoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  return Counted(Call::MoveFileA, DefaultMoveFileA(), FALSE, lpExistingFileName, lpNewFileName);
}

BOOL WINAPI FaultMoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  return Counted(Call::MoveFileExA, DefaultMoveFileExA(), FALSE, lpExistingFileName,
                 lpNewFileName, dwFlags);
}

BOOL WINAPI FaultReplaceFileA(LPCSTR lpReplacedFileName, LPCSTR lpReplacementFileName,
                              LPCSTR lpBackupFileName, DWORD dwReplaceFlags, LPVOID lpExclude,
                              LPVOID lpReserved) {
  return Counted(Call::ReplaceFileA, DefaultReplaceFileA(), FALSE, lpReplacedFileName,
                 lpReplacementFileName, lpBackupFileName, dwReplaceFlags, lpExclude,
                 lpReserved);
}

BOOL WINAPI FaultCopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName,
                           BOOL bFailIfExists) {
  return Counted(Call::CopyFileA, DefaultCopyFileA(), FALSE, lpExistingFileName, lpNewFileName,
                 bFailIfExists);
}

UINT WINAPI FaultGetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                                  LPSTR lpTempFileName) {
  return Counted(Call::GetTempFileNameA, DefaultGetTempFileNameA(), 0, lpPathName,
                 lpPrefixString, uUnique, lpTempFileName);
}

BOOL WINAPI FaultGetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                                  PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                                  LPDWORD lpnLengthNeeded) {
  return Counted(Call::GetFileSecurityA, DefaultGetFileSecurityA(), FALSE, lpFileName,
                 RequestedInformation, pSecurityDescriptor, nLength, lpnLengthNeeded);
}

BOOL WINAPI FaultSetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                                  PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  return Counted(Call::SetFileSecurityA, DefaultSetFileSecurityA(), FALSE, lpFileName,
                 SecurityInformation, pSecurityDescriptor);
}

BOOL WINAPI FaultGetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  const Decision d = Enter(Call::GetVersionExA);
  BOOL result = FALSE;
  if (d.fail) {
    SetError(d.error);
  } else {
    result = DefaultGetVersionExA()(lpVersionInformation);
    if (result && d.platform_set) lpVersionInformation->dwPlatformId = d.platform_id;
  }
  Leave(d);
  return result;
}

LPSTR WINAPI FaultlstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  return Counted(Call::lstrcpyA, DefaultlstrcpyA(), nullptr, lpString1, lpString2);
}

BOOL WINAPI FaultPathRemoveFileSpecA(LPSTR pszPath) {
  return Counted(Call::PathRemoveFileSpecA, DefaultPathRemoveFileSpecA(), FALSE, pszPath);
}

// GetLastError and SetLastError keep their defaults.
static_assert(kCalls == 26, "a new table entry needs a wrapper here");

void Install() {
  Table& t = table();
  t.GlobalAlloc.store(&FaultGlobalAlloc, std::memory_order_release);
  t.GlobalLock.store(&FaultGlobalLock, std::memory_order_release);
  t.GlobalUnlock.store(&FaultGlobalUnlock, std::memory_order_release);
  t.GlobalFree.store(&FaultGlobalFree, std::memory_order_release);
  t.GlobalSize.store(&FaultGlobalSize, std::memory_order_release);
  t.CreateFileA.store(&FaultCreateFileA, std::memory_order_release);
  t.WriteFile.store(&FaultWriteFile, std::memory_order_release);
  t.ReadFile.store(&FaultReadFile, std::memory_order_release);
  t.FlushFileBuffers.store(&FaultFlushFileBuffers, std::memory_order_release);
  t.GetFileType.store(&FaultGetFileType, std::memory_order_release);
  t.GetFinalPathNameByHandleA.store(&FaultGetFinalPathNameByHandleA, std::memory_order_release);
  t.CloseHandle.store(&FaultCloseHandle, std::memory_order_release);
  t.DeleteFileA.store(&FaultDeleteFileA, std::memory_order_release);
  t.SetFileAttributesA.store(&FaultSetFileAttributesA, std::memory_order_release);
  t.MoveFileA.store(&FaultMoveFileA, std::memory_order_release);
  t.MoveFileExA.store(&FaultMoveFileExA, std::memory_order_release);
  t.ReplaceFileA.store(&FaultReplaceFileA, std::memory_order_release);
  t.CopyFileA.store(&FaultCopyFileA, std::memory_order_release);
  t.GetTempFileNameA.store(&FaultGetTempFileNameA, std::memory_order_release);
  t.GetFileSecurityA.store(&FaultGetFileSecurityA, std::memory_order_release);
  t.SetFileSecurityA.store(&FaultSetFileSecurityA, std::memory_order_release);
  t.GetVersionExA.store(&FaultGetVersionExA, std::memory_order_release);
  t.lstrcpyA.store(&FaultlstrcpyA, std::memory_order_release);
  t.PathRemoveFileSpecA.store(&FaultPathRemoveFileSpecA, std::memory_order_release);
}

}  // namespace

FaultInjector::FaultInjector() {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.installed) {
      std::fprintf(stderr, "FaultInjector: only one may exist at a time\n");
      std::abort();
    }
    s.installed = true;
    s.Reset();
  }
  Install();
}

FaultInjector::~FaultInjector() {
  RestoreDefaults();
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.installed = false;
}

void FaultInjector::FailCall(Call call, int nth, DWORD error, bool persistent) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.call_rules.push_back({call, s.per_call[static_cast<int>(call)] + nth, error, persistent});
}

void FaultInjector::FailNthCall(int nth, DWORD error, bool persistent) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.nth_rule = true;
  s.nth_first = s.total + nth;
  s.nth_error = error;
  s.nth_persistent = persistent;
}

void FaultInjector::ShortWrite(int nth, DWORD bytes) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.short_write_at = s.per_call[static_cast<int>(Call::WriteFile)] + nth;
  s.short_write_bytes = bytes;
}

void FaultInjector::SetPlatformId(DWORD platform_id) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.platform_set = true;
  s.platform_id = platform_id;
}

void FaultInjector::ExitAfterNthCall(int nth, int exit_code) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.exit_after = s.total + nth;
  s.exit_code = exit_code;
}

int FaultInjector::TotalCalls() const {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.total;
}

int FaultInjector::Calls(Call call) const {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.per_call[static_cast<int>(call)];
}

std::vector<std::string> FaultInjector::Trace() const {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<std::string> names;
  names.reserve(s.trace.size());
  for (const char* name : s.trace) names.push_back(name);
  return names;
}

FaultInjector::OtherCall FaultInjector::CountOtherCall(const char* name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  OtherCall call;
  if (!s.installed) return call;
  call.index = ++s.total;
  s.trace.push_back(name);
  call.fail = s.nth_rule &&
              (call.index == s.nth_first || (s.nth_persistent && call.index > s.nth_first));
  if (call.fail) s.fired = true;
  return call;
}

void FaultInjector::OtherCallDone(const OtherCall& call) {
  if (call.index == 0) return;
  Decision d;
  d.index = call.index;
  Leave(d);
}

bool FaultInjector::Fired() const {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.fired;
}

}  // namespace testing
}  // namespace sys
