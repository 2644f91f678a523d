/*
 * Puts counting wrappers into the live Win32 table for as long as a FaultInjector exists, and
 * turns its methods into plans and queries on the shared fault sequence. FaultTraits supplies what
 * failing, shortened and successful calls do to their arguments. The one state kept here is the
 * platform id, which SetPlatformId writes and the GetVersionExA wrapper reads under a mutex. The
 * constructor joins the sequence, clears that id and then installs; the destructor restores the
 * defaults before it leaves.
 */
#include "testing/faults/win32_fault_injector.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "testing/faults/fault_sequence.h"
#include "testing/faults/fault_wrappers.h"

namespace win32 {
namespace faults {
namespace {

const char* EntryName(int entry) { return CallName(static_cast<Call>(entry)); }
bool EntryCanFail(int entry) { return CanFail(static_cast<Call>(entry)); }

const faultsim::TableInfo kTable = {"", static_cast<int>(Call::kCount), &EntryName, &EntryCanFail,
                                    faultsim::Errors::kLastError};

// The system family that GetVersionExA reports while an injector exists.
struct Platform {
  // Guards both fields below, as GetVersionExA may be called on another thread than SetPlatformId.
  std::mutex mutex;
  // A flag of its own, because 0 is itself a platform id (VER_PLATFORM_WIN32s). While it is false
  // the real answer stands.
  bool set = false;
  DWORD id = 0;
};

Platform& ThePlatform() {
  static Platform* p = new Platform;  // outlives any wrapper still running at exit
  return *p;
}

// What the Win32 calls do besides failing.
struct FaultTraits {
  static const faultsim::TableInfo& Info() { return kTable; }
  // Default_SetLastError() yields the function, which the second parentheses call. For CloseHandle
  // this comes after the real call, so the planned error is the one left.
  static void SetError(long error) { Default_SetLastError()(static_cast<DWORD>(error)); }
  // A failed CloseHandle on Windows still frees the handle.
  static constexpr bool Releases(Call call) { return call == Call::CloseHandle; }

  // A faulted ReadFile or WriteFile has moved no bytes.
  template <Call kCall, class... A>
  static void Failed(A&... args) {
    // Other entries discard this branch at compile time; their arguments would not match NoBytes.
    if constexpr (kCall == Call::ReadFile || kCall == Call::WriteFile) NoBytes(args...);
  }
  // A write cut short takes the first bytes of its buffer.
  template <Call kCall, class... A>
  static void Shorten(std::size_t bytes, A&... args) {
    if constexpr (kCall == Call::WriteFile) FewerBytes(bytes, args...);
  }
  // A GetVersionExA that succeeds reports the family SetPlatformId chose.
  template <Call kCall, class R, class... A>
  static void Succeeded(R& result, A&... args) {
    if constexpr (kCall == Call::GetVersionExA) ReportPlatform(result, args...);
  }

 private:
  // Buffer is a template parameter because ReadFile takes a writable pointer and WriteFile a const
  // one, and a reference binds only to the exact type.
  template <class Buffer>
  static void NoBytes(HANDLE&, Buffer&, DWORD&, LPDWORD& moved, LPOVERLAPPED&) {
    // The caller may pass no count pointer, as overlapped calls can.
    if (moved) *moved = 0;
  }
  static void FewerBytes(std::size_t bytes, HANDLE&, LPCVOID&, DWORD& count, LPDWORD&,
                         LPOVERLAPPED&) {
    // Changes the wrapper's own parameter before the real WriteFile runs, which then reports the
    // smaller count itself: 100 bytes asked with a limit of 30 writes 30. The cast loses nothing,
    // since bytes is below a DWORD here.
    if (bytes < count) count = static_cast<DWORD>(bytes);
  }
  static void ReportPlatform(BOOL result, LPOSVERSIONINFOA& info) {
    Platform& p = ThePlatform();
    std::lock_guard<std::mutex> lock(p.mutex);
    // info is touched only after a success, so a call refused for a bad record leaves the caller's
    // memory alone.
    if (result && p.set) info->dwPlatformId = p.id;
  }
};

FAULT_WRAPPERS(VAVEDAD_WIN32_CALLS);

}  // namespace

FaultInjector::FaultInjector() {
  // Aborts on a second injector, because both would share one live table and one platform id.
  if (!faultsim::Join(kTable)) {
    std::fprintf(stderr, "FaultInjector: only one may exist at a time\n");
    std::abort();
  }
  {
    Platform& p = ThePlatform();
    std::lock_guard<std::mutex> lock(p.mutex);
    // Forgets the id an earlier injector set, before any wrapper can read it.
    p.set = false;
  }
  InstallFaultWrappers();
}

// Restoring first keeps new calls out of the wrappers before the table and its plans leave the
// sequence.
FaultInjector::~FaultInjector() {
  RestoreDefaults();
  faultsim::Leave(kTable);
}

void FaultInjector::Apply(const faultsim::FaultPlan& plan) { faultsim::AddPlan(plan); }

void FaultInjector::FailCall(Call call, int nth, DWORD error, bool persistent) {
  Apply(faultsim::FaultPlan::NthCallOf(faultsim::EntryOf(call), nth, static_cast<long>(error),
                                       persistent));
}

// The plan is tied to no entry, so it can hit a sibling library's call. `error` is for Win32 calls
// only; a POSIX call takes the errno given to SetSequenceErrno.
void FaultInjector::FailNthCall(int nth, DWORD error, bool persistent) {
  Apply(faultsim::FaultPlan::NthCall(nth, error, 0, persistent));
}

void FaultInjector::ShortWrite(int nth, DWORD bytes) {
  Apply(faultsim::FaultPlan::ShortWrite(faultsim::EntryOf(Call::WriteFile), nth, bytes));
}

void FaultInjector::SetPlatformId(DWORD platform_id) {
  Platform& p = ThePlatform();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.set = true;
  p.id = platform_id;
}

void FaultInjector::ExitAfterNthCall(int nth, int exit_code) {
  Apply(faultsim::FaultPlan::ExitAfter(nth, exit_code));
}

int FaultInjector::TotalCalls() const { return faultsim::TotalCalls(); }

int FaultInjector::Calls(Call call) const { return faultsim::CallsOf(faultsim::EntryOf(call)); }

std::vector<std::string> FaultInjector::Trace() const { return faultsim::Trace(); }

// True also once a sibling library's call was faulted, as the sequence is shared.
bool FaultInjector::Fired() const { return faultsim::Fired(); }

}  // namespace faults
}  // namespace win32

namespace faultsim {

const TableInfo& Win32Table() { return win32::faults::kTable; }

Entry EntryOf(win32::Call call) { return Entry{&Win32Table(), static_cast<int>(call)}; }

}  // namespace faultsim
