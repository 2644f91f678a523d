// The loop of a fault test, as SQLite's do_faultsim_test runs it: the
// operation again and again with its nth counted call failed, for n = 1, 2,
// ..., until a run no longer reaches n, so that every call it makes has
// failed once.
#ifndef VAVEDAD_TESTING_FAULTS_FAULT_POINTS_H
#define VAVEDAD_TESTING_FAULTS_FAULT_POINTS_H

#include <type_traits>

namespace testutil {

// Calls run(n) for n = 1, 2, ... while the run says it reached its fault:
// run returns that as a bool, or returns a record whose `Reached()` says it.
// Returns the number of runs, the last one, which did not reach n, included.
template <class Run>
int ForEachFaultPoint(Run&& run) {
  int runs = 0;
  for (int n = 1;; ++n) {
    ++runs;
    bool reached;
    if constexpr (std::is_same_v<decltype(run(n)), bool>) {
      reached = run(n);
    } else {
      reached = run(n).Reached();
    }
    if (!reached) return runs;
  }
}

}  // namespace testutil

#endif  // VAVEDAD_TESTING_FAULTS_FAULT_POINTS_H
