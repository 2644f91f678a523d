// What the fault loops and the crash test share: runs with both fault
// injectors in place, their figures, and the names they look for. Each
// program that links this records, for the coverage check
// (fault_coverage_test.cc), which table entries its plans failed.
#ifndef VAVEDAD_TESTS_HARDENING_HARDENING_SUPPORT_H
#define VAVEDAD_TESTS_HARDENING_HARDENING_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "testing/faults/fault_plan.h"
#include "testing/faults/fault_sequence.h"
#include "testing/faults/sibling_fault_injector.h"
#include "testing/faults/win32_fault_injector.h"

namespace hardening {

using faultsim::FaultPlan;

// One run of an operation under fault plans (testing/faults/fault_plan.h): with
// the nth counted call failing (and, if persistent, every later one), or
// with the plans a test made; none runs it without a fault. The counted
// calls are vavedad's Win32 calls and the sibling libraries' own
// ("ridariv:write").
struct FaultRun {
  int n = 0;  // the nth call of the sequence's failing plan; 0: none
  bool persistent = false;
  int calls = 0;                   // counted calls the run made
  std::vector<std::string> trace;  // their names, in order
  std::vector<int> faulted;        // places (1-based) of the calls failed or cut short
  bool fired = false;

  // Whether the run made the nth call, so that the fault was in it.
  bool Reached() const { return n > 0 && calls >= n; }
  // Whether the call at trace[index] was failed (or, a write, cut short).
  bool Failed(std::size_t index) const;
  // How many calls of `name` were failed.
  int FailedCalls(const std::string& name) const;
  // "n=3 persistent: PathRemoveFileSpecA CreateFileA [LockFileEx] ...".
  std::string Describe() const;
};

// Runs `operation` with both injectors in place and `plans` given to them.
template <class Operation>
FaultRun RunPlanned(const std::vector<FaultPlan>& plans, Operation&& operation) {
  win32::faults::FaultInjector faults;
  siblings::faults::SiblingFaultInjector sibling_faults;
  for (const FaultPlan& plan : plans) faults.Apply(plan);
  operation();
  FaultRun run;
  for (const FaultPlan& plan : plans) {
    if (plan.of_entry || plan.effect != FaultPlan::Effect::kFail) continue;
    run.n = plan.nth;
    run.persistent = plan.persistent;
  }
  run.calls = faults.TotalCalls();
  run.trace = faults.Trace();
  run.faulted = faultsim::Faulted();
  run.fired = faults.Fired();
  return run;
}

// A run of a fault loop: the nth counted call fails, a Win32 call with
// `win32_error`, a sibling library's with `posix_error`; n = 0 runs the
// operation without a fault.
template <class Operation>
FaultRun RunFaulted(int n, bool persistent, DWORD win32_error, int posix_error,
                    Operation&& operation) {
  std::vector<FaultPlan> plans;
  if (n > 0) plans.push_back(FaultPlan::NthCall(n, win32_error, posix_error, persistent));
  return RunPlanned(plans, operation);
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
