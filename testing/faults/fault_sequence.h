// The one sequence in which the calls of every call table a test has put
// fault wrappers in are counted, and the plans (fault_plan.h) that decide
// what each call does: SQLite's fault simulation over several tables at
// once, so that a fault loop fails every call of vavedad and of the
// libraries below it in turn.
//
// An injector (testing/faults/win32_fault_injector.h,
// testing/faults/sibling_fault_injector.h) joins the sequence with its tables
// while it exists; the sequence starts afresh, without plans, when the first
// table joins. Its wrappers (fault_wrappers.h) ask it about each call.
#ifndef VAVEDAD_TESTING_FAULTS_FAULT_SEQUENCE_H
#define VAVEDAD_TESTING_FAULTS_FAULT_SEQUENCE_H

#include <cstddef>
#include <string>
#include <vector>

#include "testing/faults/fault_plan.h"

namespace faultsim {

// How a table's calls report a failure.
enum class Errors { kLastError, kErrno };

// A call table as the sequence knows it.
struct TableInfo {
  const char* prefix;        // of its calls' names in the trace: "", "ridariv:"
  int size;                  // its entries
  const char* (*name)(int);  // an entry's own name, "open"
  bool (*can_fail)(int);     // whether an entry can fail at all
  Errors errors;
};

// Joins `table` to the sequence; false if it has joined already.
bool Join(const TableInfo& table);
// Takes `table` out of the sequence, and the plans for its entries.
void Leave(const TableInfo& table);

// Adds a plan; its nth counts from now.
void AddPlan(const FaultPlan& plan);
// The errno of the failed POSIX calls whose plan names none (EIO when a
// table joins).
void SetSequenceErrno(int error);

// Counted calls since the sequence started, in all and of one entry.
int TotalCalls();
int CallsOf(Entry entry);
// Their names, in order ("CreateFileA", "ridariv:write", ...).
std::vector<std::string> Trace();
// Whether a plan has failed or cut short a call yet.
bool Fired();
// The places (1-based) of the calls a plan failed or cut short, of `table`
// or, when null, of any.
std::vector<int> Faulted(const TableInfo* table = nullptr);

// The names of the entries a plan has failed since the process started,
// whatever the sequences: what the fault loops' coverage check reads.
std::vector<std::string> EverFailed();

// What one counted call is to do.
struct Decision {
  int index = 0;  // its place in the sequence; 0: not counted
  bool fail = false;
  long error = 0;  // the errno or last error it fails with
  bool short_write = false;
  std::size_t bytes = 0;  // a short write's
  bool exit_after = false;
  int exit_code = 0;
};

// For the wrappers: counts a call of `entry` and decides it. CallDone ends
// the process once the call has returned, if a plan says so.
Decision EnterCall(Entry entry);
void CallDone(const Decision& decision);

}  // namespace faultsim

#endif  // VAVEDAD_TESTING_FAULTS_FAULT_SEQUENCE_H
