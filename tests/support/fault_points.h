// The loop of a fault test, as SQLite's do_faultsim_test runs it: the
// operation again and again with its nth counted call failed, for n = 1, 2,
// ..., until a run no longer reaches n, so that every call it makes has
// failed once.
#ifndef VAVEDAD_TESTS_SUPPORT_FAULT_POINTS_H
#define VAVEDAD_TESTS_SUPPORT_FAULT_POINTS_H

namespace testutil {

// Calls run(n) for n = 1, 2, ... while the run it returns says it reached
// its fault (`Reached()`); returns the number of runs, the last one, which
// made fewer than n calls, included.
template <class Run>
int ForEachFaultPoint(Run&& run) {
  int runs = 0;
  for (int n = 1;; ++n) {
    ++runs;
    if (!run(n).Reached()) return runs;
  }
}

}  // namespace testutil

#endif  // VAVEDAD_TESTS_SUPPORT_FAULT_POINTS_H
