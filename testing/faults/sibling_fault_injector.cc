/*
 * Builds the fault wrappers for the POSIX tables of ridariv and DOSU and installs them while a
 * SiblingFaultInjector exists. Each library has its own namespace here with a TableInfo, a
 * FaultTraits and the wrappers generated from its list. A call made through a live table reaches
 * its Faulty_ function, which asks the fault sequence for a decision and then runs or skips the
 * default. The injector keeps no state of its own: its methods turn their arguments into plans or
 * queries on the shared sequence. Joining comes before installing, and restoring the defaults
 * before leaving.
 */
#include "testing/faults/sibling_fault_injector.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "testing/faults/fault_sequence.h"
#include "testing/faults/fault_wrappers.h"

namespace siblings {
namespace faults {
namespace {

// A faulted call has done nothing, but close, munmap and closedir, which
// release what they were given whatever they report, as they do on Linux;
// a write cut short takes the first bytes of its buffer.
struct PosixTraits : faultsim::NoMoreTraits {
  // Runs after the real call of a releasing entry, so the planned errno replaces whatever that
  // call left there.
  static void SetError(long error) { errno = static_cast<int>(error); }

  // kCall may come from either library's Call enum, so one template serves both tables. For
  // entries other than write the branch is discarded at compile time, as their arguments would not
  // fit FewerBytes.
  template <auto kCall, class... A>
  static void Shorten(std::size_t bytes, A&... args) {
    if constexpr (kCall == decltype(kCall)::write) FewerBytes(bytes, args...);
  }

 private:
  // The references are to the wrapper's own parameters, so lowering count here changes what the
  // real write is given next. With count 10, bytes 4 gives a write of 4, while bytes 20 leaves it
  // at 10.
  static void FewerBytes(std::size_t bytes, int&, const void*&, size_t& count) {
    if (bytes < count) count = bytes;
  }
};

namespace ridariv_calls {

// NOLINTNEXTLINE(google-build-using-namespace): the wrappers name the table's calls bare
using namespace ::ridariv::posix;

// TableInfo takes plain int functions because each table has its own enum; these two adapt the
// library's typed ones.
const char* EntryName(int entry) { return CallName(static_cast<Call>(entry)); }
bool EntryCanFail(int entry) { return CanFail(static_cast<Call>(entry)); }
// The wrappers, through Info(), and EntryOf both hand out this object's address, so plans and
// counted calls name the same table.
const faultsim::TableInfo kTable = {"ridariv:", static_cast<int>(Call::kCount), &EntryName,
                                    &EntryCanFail, faultsim::Errors::kErrno};

struct FaultTraits : PosixTraits {
  static const faultsim::TableInfo& Info() { return kTable; }
  static constexpr bool Releases(Call call) {
    return call == Call::close || call == Call::munmap || call == Call::closedir;
  }
};

// Must follow FaultTraits and stay inside this namespace: the macro uses Call, table() and
// FaultTraits bare, and its second expansion below defines another InstallFaultWrappers().
FAULT_WRAPPERS(RIDARIV_POSIX_CALLS);

}  // namespace ridariv_calls

namespace dosu_calls {

// NOLINTNEXTLINE(google-build-using-namespace): the wrappers name the table's calls bare
using namespace ::dosu::posix;

const char* EntryName(int entry) { return CallName(static_cast<Call>(entry)); }
bool EntryCanFail(int entry) { return CanFail(static_cast<Call>(entry)); }
const faultsim::TableInfo kTable = {"dosu:", static_cast<int>(Call::kCount), &EntryName,
                                    &EntryCanFail, faultsim::Errors::kErrno};

struct FaultTraits : PosixTraits {
  static const faultsim::TableInfo& Info() { return kTable; }
  static constexpr bool Releases(Call call) {
    return call == Call::close || call == Call::closedir;
  }
};

FAULT_WRAPPERS(DOSU_POSIX_CALLS);

}  // namespace dosu_calls

}  // namespace

// Both tables join before any wrapper goes live, so no counted call comes from a table the
// sequence does not know. A second injector aborts, since whichever of the two went first would
// restore the defaults beneath the other.
SiblingFaultInjector::SiblingFaultInjector() {
  if (!faultsim::Join(ridariv_calls::kTable) || !faultsim::Join(dosu_calls::kTable)) {
    std::fprintf(stderr, "SiblingFaultInjector: only one may exist at a time\n");
    std::abort();
  }
  ridariv_calls::InstallFaultWrappers();
  dosu_calls::InstallFaultWrappers();
}

// Defaults go back first, so that no new call through the tables enters a wrapper once its table
// has left the sequence.
SiblingFaultInjector::~SiblingFaultInjector() {
  ridariv::posix::RestoreDefaults();
  dosu::posix::RestoreDefaults();
  faultsim::Leave(ridariv_calls::kTable);
  faultsim::Leave(dosu_calls::kTable);
}

void SiblingFaultInjector::Apply(const faultsim::FaultPlan& plan) { faultsim::AddPlan(plan); }

// The overload picks the table by the enum's type. If write has already been called twice, nth = 1
// fails its third call.
void SiblingFaultInjector::FailCall(ridariv::posix::Call call, int nth, int error,
                                    bool persistent) {
  Apply(faultsim::FaultPlan::NthCallOf(faultsim::EntryOf(call), nth, error, persistent));
}

void SiblingFaultInjector::FailCall(dosu::posix::Call call, int nth, int error, bool persistent) {
  Apply(faultsim::FaultPlan::NthCallOf(faultsim::EntryOf(call), nth, error, persistent));
}

void SiblingFaultInjector::ShortWrite(Library library, int nth, std::size_t bytes) {
  const faultsim::Entry write = library == Library::kRidariv
                                    ? faultsim::EntryOf(ridariv::posix::Call::write)
                                    : faultsim::EntryOf(dosu::posix::Call::write);
  Apply(faultsim::FaultPlan::ShortWrite(write, nth, bytes));
}

void SiblingFaultInjector::SetSequenceError(int error) { faultsim::SetSequenceErrno(error); }

int SiblingFaultInjector::Calls(ridariv::posix::Call call) const {
  return faultsim::CallsOf(faultsim::EntryOf(call));
}

int SiblingFaultInjector::Calls(dosu::posix::Call call) const {
  return faultsim::CallsOf(faultsim::EntryOf(call));
}

// The sequence is asked table by table, which leaves out faulted Win32 calls. Places of the two
// libraries interleave, hence the sort: {2, 7} and {5} join as {2, 7, 5} and return as {2, 5, 7}.
std::vector<int> SiblingFaultInjector::Faulted() const {
  std::vector<int> places = faultsim::Faulted(&ridariv_calls::kTable);
  const std::vector<int> dosu = faultsim::Faulted(&dosu_calls::kTable);
  places.insert(places.end(), dosu.begin(), dosu.end());
  std::sort(places.begin(), places.end());
  return places;
}

// Asks about the whole sequence, so a fault in a Win32 call counts here too, unlike in Faulted().
bool SiblingFaultInjector::Fired() const { return faultsim::Fired(); }

}  // namespace faults
}  // namespace siblings

namespace faultsim {

// kTable has internal linkage; these accessors are how other sources reach it.
const TableInfo& RidarivTable() { return siblings::faults::ridariv_calls::kTable; }
const TableInfo& DosuTable() { return siblings::faults::dosu_calls::kTable; }

Entry EntryOf(ridariv::posix::Call call) { return Entry{&RidarivTable(), static_cast<int>(call)}; }
Entry EntryOf(dosu::posix::Call call) { return Entry{&DosuTable(), static_cast<int>(call)}; }

}  // namespace faultsim
