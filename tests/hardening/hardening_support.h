// What the fault loops and the crash test share: runs with both fault
// injectors in place, their figures, and the names they look for.
#ifndef VAVEDAD_TESTS_HARDENING_HARDENING_SUPPORT_H
#define VAVEDAD_TESTS_HARDENING_HARDENING_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "testing/sibling_fault_injector.h"
#include "win32/testing/fault_injector.h"

namespace hardening {

// One run of an operation with the nth counted call failing (and, if
// persistent, every later one), or with faults the sibling injector was
// given; n = 0 runs it without a fault in the sequence. The counted calls
// are vavedad's Win32 calls and the sibling libraries' own ("ridariv:write").
struct FaultRun {
  int n = 0;
  bool persistent = false;
  int calls = 0;                    // counted calls the run made
  std::vector<std::string> trace;   // their names, in order
  std::vector<int> sibling_faults;  // places (1-based) of the sibling calls failed or cut short
  bool fired = false;

  // Whether the run made the nth call, so that the fault was in it.
  bool Reached() const { return n > 0 && calls >= n; }
  // Whether the call at trace[index] was failed (or, a write, cut short).
  bool Failed(std::size_t index) const;
  // How many calls of `name` were failed.
  int FailedCalls(const std::string& name) const;
  // "n=3 persistent: lstrcpyA PathRemoveFileSpecA [GetTempFileNameA] ...".
  std::string Describe() const;
};

// Runs `operation` with both injectors in place, after `configure(win32,
// siblings)` has set them up.
template <class Configure, class Operation>
FaultRun RunInjected(Configure&& configure, Operation&& operation) {
  win32::faults::FaultInjector faults;
  siblings::faults::SiblingFaultInjector sibling_faults;
  configure(faults, sibling_faults);
  operation();
  FaultRun run;
  run.calls = faults.TotalCalls();
  run.trace = faults.Trace();
  run.sibling_faults = sibling_faults.Faulted();
  run.fired = faults.Fired() || sibling_faults.Fired();
  return run;
}

// The nth counted call fails: a Win32 call with `error`, a sibling
// library's call with EIO.
template <class Operation>
FaultRun RunFaulted(int n, bool persistent, DWORD error, Operation&& operation) {
  FaultRun run = RunInjected(
      [&](win32::faults::FaultInjector& faults, siblings::faults::SiblingFaultInjector&) {
        if (n > 0) faults.FailNthCall(n, error, persistent);
      },
      operation);
  run.n = n;
  run.persistent = persistent;
  return run;
}

// The loop's figures for the closing report, printed as one line.
void PrintFigures(const std::string& what, int fault_points, int runs);

// The names in a directory that are files left beside a file the library
// replaces (testutil::IsReplacementLeftover).
std::vector<std::string> Leftovers(const std::set<std::string>& names);

// A parameterised test's name from its case's `name`, which may hold spaces
// and punctuation that GoogleTest does not allow.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return Sanitise(info.param.name);
  }
  static std::string Sanitise(std::string name);
};

}  // namespace hardening

#endif  // VAVEDAD_TESTS_HARDENING_HARDENING_SUPPORT_H
