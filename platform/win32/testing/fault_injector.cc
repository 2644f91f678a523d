#include "fault_injector.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace win32 {
namespace faults {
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

void SetError(DWORD error) { Default_SetLastError()(error); }

// One counted call: when faulted it sets the last error and returns
// `failed`, what the real call returns when it fails; otherwise it makes
// the real call.
template <typename Real>
auto Counted(Call call, decltype(std::declval<Real>()()) failed, Real real) {
  const Decision d = Enter(call);
  auto result = failed;
  if (d.fail) {
    SetError(d.error);
  } else {
    result = real();
  }
  Leave(d);
  return result;
}

// A call that cannot fail is passed through, uncounted.
template <typename Real>
auto Counted(Call, CannotFail, Real real) {
  return real();
}

// A plain wrapper for every entry, from the table's own list, failing with
// the entry's failure value.
#define VAVEDAD_FAULT_PLAIN(ret, name, params, args, failed)                  \
  ret WINAPI Plain##name params {                                             \
    return Counted(Call::name, failed, [&] { return Default_##name() args; }); \
  }
VAVEDAD_WIN32_CALLS(VAVEDAD_FAULT_PLAIN)
#undef VAVEDAD_FAULT_PLAIN

// The wrappers that do more than fail, and the entries that keep their
// defaults.
constexpr bool HasOwnWrapper(Call call) {
  return call == Call::WriteFile || call == Call::ReadFile || call == Call::CloseHandle ||
         call == Call::GetVersionExA;
}
constexpr bool KeepsDefault(Call call) {
  return call == Call::GetLastError || call == Call::SetLastError;
}

// A faulted WriteFile writes nothing; one chosen by ShortWrite writes only
// the first bytes and reports success with their count.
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
    result = Default_WriteFile()(hFile, lpBuffer, bytes, lpNumberOfBytesWritten, lpOverlapped);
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
    result =
        Default_ReadFile()(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  }
  Leave(d);
  return result;
}

BOOL WINAPI FaultCloseHandle(HANDLE hObject) {
  const Decision d = Enter(Call::CloseHandle);
  // Released either way: a failed close on Windows still frees the handle.
  BOOL result = Default_CloseHandle()(hObject);
  if (d.fail) {
    SetError(d.error);
    result = FALSE;
  }
  Leave(d);
  return result;
}

// A GetVersionExA that succeeds reports the family SetPlatformId chose.
BOOL WINAPI FaultGetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  const Decision d = Enter(Call::GetVersionExA);
  BOOL result = FALSE;
  if (d.fail) {
    SetError(d.error);
  } else {
    result = Default_GetVersionExA()(lpVersionInformation);
    if (result && d.platform_set) lpVersionInformation->dwPlatformId = d.platform_id;
  }
  Leave(d);
  return result;
}

void Install() {
  Table& t = table();
#define VAVEDAD_FAULT_INSTALL(ret, name, params, args, failed) \
  if (!HasOwnWrapper(Call::name) && !KeepsDefault(Call::name)) \
    t.name.store(&Plain##name, std::memory_order_release);
  VAVEDAD_WIN32_CALLS(VAVEDAD_FAULT_INSTALL)
#undef VAVEDAD_FAULT_INSTALL
  t.WriteFile.store(&FaultWriteFile, std::memory_order_release);
  t.ReadFile.store(&FaultReadFile, std::memory_order_release);
  t.CloseHandle.store(&FaultCloseHandle, std::memory_order_release);
  t.GetVersionExA.store(&FaultGetVersionExA, std::memory_order_release);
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
  call.fail =
      s.nth_rule && (call.index == s.nth_first || (s.nth_persistent && call.index > s.nth_first));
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

}  // namespace faults
}  // namespace win32
