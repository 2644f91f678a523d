// Fault injection through the sibling libraries' own call tables, for tests.
//
// A SiblingFaultInjector replaces every entry of the POSIX tables of ridariv
// (ridariv/io/posix_calls.h) and DOSU (dosu/io/posix_calls.h) with a wrapper made
// from the table's list (testing/faults/fault_wrappers.h) that counts calls in
// the fault sequence (testing/faults/fault_sequence.h) and, as its plans say
// (testing/faults/fault_plan.h), makes one fail with a given errno or write
// short. Its destructor puts every default entry back. Only one may exist at a
// time.
//
// The sequence is the one vavedad's Win32 fault injector counts its calls
// in (testing/faults/win32_fault_injector.h): its FailNthCall fails these calls
// too, with the errno set here, its ExitAfterNthCall can end the process
// after one, and its Trace names them ("ridariv:write", "dosu:fsync"). So a
// fault loop fails every call of vavedad and of the libraries below it in
// turn.
//
// A faulted call behaves as the system's does when it fails: it returns the
// call's failure value (-1, or MAP_FAILED) with errno set, having done
// nothing, except close and munmap, which still release what they were
// given, as they do on Linux whatever they report.
#ifndef VAVEDAD_TESTING_FAULTS_SIBLING_FAULT_INJECTOR_H
#define VAVEDAD_TESTING_FAULTS_SIBLING_FAULT_INJECTOR_H

#include <cstddef>
#include <vector>

#include "dosu/io/posix_calls.h"
#include "ridariv/io/posix_calls.h"
#include "testing/faults/fault_plan.h"

namespace faultsim {

// The siblings' tables as the fault sequence knows them, and their entries.
const TableInfo& RidarivTable();
const TableInfo& DosuTable();
Entry EntryOf(ridariv::posix::Call call);
Entry EntryOf(dosu::posix::Call call);

}  // namespace faultsim

namespace siblings {
namespace faults {

enum class Library { kRidariv, kDosu };

class SiblingFaultInjector {
 public:
  SiblingFaultInjector();
  ~SiblingFaultInjector();
  SiblingFaultInjector(const SiblingFaultInjector&) = delete;
  SiblingFaultInjector& operator=(const SiblingFaultInjector&) = delete;

  // Adds a plan, its nth counted from now.
  void Apply(const faultsim::FaultPlan& plan);

  // The nth call (1-based, counted from now) of `call` fails with errno
  // `error`. With `persistent`, that call and every later call of it fail.
  void FailCall(ridariv::posix::Call call, int nth, int error, bool persistent = false);
  void FailCall(dosu::posix::Call call, int nth, int error, bool persistent = false);

  // The nth write of `library` writes at most `bytes` bytes and reports that
  // count, as a write interrupted part way, or onto a nearly full disk, does.
  void ShortWrite(Library library, int nth, std::size_t bytes);

  // The errno of the calls that the Win32 injector's FailNthCall fails
  // (EIO unless set).
  void SetSequenceError(int error);

  // Counted calls so far of one operation.
  int Calls(ridariv::posix::Call call) const;
  int Calls(dosu::posix::Call call) const;

  // The places, in the fault sequence (1-based), of the calls of these
  // tables that were failed or cut short.
  std::vector<int> Faulted() const;

  // Whether a configured failure or short write has fired yet.
  bool Fired() const;
};

}  // namespace faults
}  // namespace siblings

#endif  // VAVEDAD_TESTING_FAULTS_SIBLING_FAULT_INJECTOR_H
