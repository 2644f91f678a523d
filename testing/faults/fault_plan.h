// What a fault test asks of the calls it runs: which call, which failure, once
// or from then on. One plan serves the injectors of every call table
// (testing/faults/win32_fault_injector.h,
// testing/faults/sibling_fault_injector.h), whose calls are counted in one
// sequence (testing/faults/fault_sequence.h), and every fault loop is a plan
// made for n = 1, 2, ...
#ifndef VAVEDAD_TESTING_FAULTS_FAULT_PLAN_H
#define VAVEDAD_TESTING_FAULTS_FAULT_PLAN_H

#include <cstddef>
#include <cstdint>

namespace faultsim {

struct TableInfo;

// One entry of one call table (the injectors' EntryOf(call) give them).
struct Entry {
  const TableInfo* table = nullptr;
  int index = 0;

  bool operator==(const Entry& other) const { return table == other.table && index == other.index; }
};

struct FaultPlan {
  // What the picked call does.
  enum class Effect {
    kFail,        // fails as the real call does, having done nothing (a call
                  // that releases still releases)
    kShortWrite,  // a write: takes at most `bytes` bytes and reports that count
    kExitAfter,   // returns, then the process ends at once, as if it crashed
  };

  // Which call: the nth (1-based, counted from when the plan is given) of
  // every counted call, or, with `of_entry`, of `entry`'s calls.
  int nth = 1;
  bool of_entry = false;
  Entry entry;

  // Which failure.
  Effect effect = Effect::kFail;
  std::uint32_t win32_error = 0;  // the last error a failed Win32 call sets
  int posix_error = 0;            // the errno a failed POSIX call sets; 0: the
                                  // sequence's (EIO unless a test set another)
  std::size_t bytes = 0;          // what a short write takes
  int exit_code = 0;              // what the process ends with

  // Once, or that call and every later one the plan picks.
  bool persistent = false;

  // The nth counted call fails: a Win32 call with `win32_error`, a POSIX
  // call with `posix_error`.
  static FaultPlan NthCall(int nth, std::uint32_t win32_error, int posix_error, bool persistent) {
    FaultPlan plan;
    plan.nth = nth;
    plan.win32_error = win32_error;
    plan.posix_error = posix_error;
    plan.persistent = persistent;
    return plan;
  }

  // The nth call of `entry` fails with `error`, its table's kind of error.
  static FaultPlan NthCallOf(Entry entry, int nth, long error, bool persistent) {
    FaultPlan plan =
        NthCall(nth, static_cast<std::uint32_t>(error), static_cast<int>(error), persistent);
    plan.of_entry = true;
    plan.entry = entry;
    return plan;
  }

  // The nth call of `write` (a table's write entry) takes at most `bytes`.
  static FaultPlan ShortWrite(Entry write, int nth, std::size_t bytes) {
    FaultPlan plan;
    plan.nth = nth;
    plan.of_entry = true;
    plan.entry = write;
    plan.effect = Effect::kShortWrite;
    plan.bytes = bytes;
    return plan;
  }

  // The process ends with `exit_code` right after the nth counted call.
  static FaultPlan ExitAfter(int nth, int exit_code) {
    FaultPlan plan;
    plan.nth = nth;
    plan.effect = Effect::kExitAfter;
    plan.exit_code = exit_code;
    return plan;
  }
};

}  // namespace faultsim

#endif  // VAVEDAD_TESTING_FAULTS_FAULT_PLAN_H
