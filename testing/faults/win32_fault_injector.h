// Fault injection through the platform table, for tests.
//
// A FaultInjector replaces every entry of win32::table() that can fail with a
// wrapper that counts calls in the fault sequence
// (testing/faults/fault_sequence.h) and, as its plans say
// (testing/faults/fault_plan.h), makes one fail with a given last-error code,
// write short or end the process; it also makes GetVersionExA report another
// system family. Its destructor puts every default entry back. Only one may
// exist at a time.
//
// A faulted call behaves as the real one does when it fails: it sets the
// thread's last error and returns the call's failure value, the last column
// of the table's list (VAVEDAD_WIN32_CALLS in win32/syscalls.h), from which
// the wrappers are generated (testing/faults/fault_wrappers.h). A faulted
// CloseHandle still releases the handle; a faulted ReadFile or WriteFile
// reads or writes nothing.
//
// GetLastError, SetLastError and Sleep cannot fail, and are never faulted or
// counted.
//
// The sibling libraries' own call tables have an injector of their own
// (testing/faults/sibling_fault_injector.h), whose calls are counted in the
// same sequence, so that FailNthCall, ExitAfterNthCall, TotalCalls and Trace
// reach them too.
#ifndef VAVEDAD_TESTING_FAULTS_WIN32_FAULT_INJECTOR_H
#define VAVEDAD_TESTING_FAULTS_WIN32_FAULT_INJECTOR_H

#include <string>
#include <vector>

#include "testing/faults/fault_plan.h"
#include "win32/syscalls.h"

namespace faultsim {

// The Win32 table as the fault sequence knows it, and an entry of it.
const TableInfo& Win32Table();
Entry EntryOf(win32::Call call);

}  // namespace faultsim

namespace win32 {
namespace faults {

class FaultInjector {
 public:
  FaultInjector();
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // Adds a plan, its nth counted from now.
  void Apply(const faultsim::FaultPlan& plan);

  // The nth call (1-based, counted from now) of `call` fails with `error`.
  // With `persistent`, that call and every later call of `call` fail.
  void FailCall(Call call, int nth, DWORD error, bool persistent = false);

  // The nth call of any counted operation fails with `error`; with
  // `persistent`, so does every later counted call.
  void FailNthCall(int nth, DWORD error, bool persistent = false);

  // The nth WriteFile writes only its first `bytes` bytes and reports success
  // with that count.
  void ShortWrite(int nth, DWORD bytes);

  // A GetVersionExA that succeeds reports dwPlatformId = `platform_id`; a
  // faulted one, or one given a bad record size, still fails.
  void SetPlatformId(DWORD platform_id);

  // After the nth counted call has returned, the process ends at once with
  // _exit(`exit_code`), as if it had crashed there.
  void ExitAfterNthCall(int nth, int exit_code);

  // Counted calls so far, in all and of one operation.
  int TotalCalls() const;
  int Calls(Call call) const;

  // The operations called so far, in order ("CreateFileA", ...).
  std::vector<std::string> Trace() const;

  // Whether a configured failure has fired yet.
  bool Fired() const;
};

}  // namespace faults
}  // namespace win32

#endif  // VAVEDAD_TESTING_FAULTS_WIN32_FAULT_INJECTOR_H
