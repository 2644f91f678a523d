// The fault injectors' wrappers, made from a call table's own list
// (calls/call_table.h) as the table is: each counts its call in the fault
// sequence (fault_sequence.h) and does what the plans say, failing with the
// list's failure value.
//
// FAULT_WRAPPERS(LIST), expanded where the table's Call, CanFail, table()
// and Default_<name>() and a struct FaultTraits are in scope, defines
// Faulty_<name> for every entry and InstallFaultWrappers(), which puts the
// wrapper of every entry that can fail in the live table (the others keep
// their defaults: a call that cannot fail is neither failed nor counted).
//
// FaultTraits says what the table's calls do besides failing:
//
//   static const faultsim::TableInfo& Info();
//   static void SetError(long error);  // errno, or the thread's last error
//   static constexpr bool Releases(Call call);  // releases even when failed
//   template <Call kCall, class... A> static void Failed(A&... args);
//       // a failed call's outputs (a count of bytes read: none)
//   template <Call kCall, class... A> static void Shorten(std::size_t bytes, A&... args);
//       // a write cut short to `bytes`
//   template <Call kCall, class R, class... A> static void Succeeded(R& result, A&... args);
//       // what a call that did not fail reports (the system family)
#ifndef VAVEDAD_TESTING_FAULTS_FAULT_WRAPPERS_H
#define VAVEDAD_TESTING_FAULTS_FAULT_WRAPPERS_H

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "calls/call_table.h"
#include "testing/faults/fault_sequence.h"

namespace faultsim {

// One counted call of entry kCall, whose real function is `real` and whose
// failure value is `failed`.
template <class Traits, auto kCall, class Failed, class Real>
class Counted {
 public:
  Counted(Failed failed, Real real) : failed_(failed), real_(real) {}

  template <class... A>
  auto operator()(A&... args) const {
    using Result = decltype(real_(args...));
    const Decision d = EnterCall(Entry{&Traits::Info(), static_cast<int>(kCall)});
    Result result = static_cast<Result>(failed_);
    if (d.fail) {
      if constexpr (Traits::Releases(kCall)) real_(args...);
      Traits::template Failed<kCall>(args...);
      Traits::SetError(d.error);
    } else {
      if (d.short_write) Traits::template Shorten<kCall>(d.bytes, args...);
      result = real_(args...);
      Traits::template Succeeded<kCall>(result, args...);
    }
    CallDone(d);
    return result;
  }

 private:
  Failed failed_;
  Real real_;
};

// A call that cannot fail passes straight through.
template <class Traits, auto kCall, class Real>
class Counted<Traits, kCall, call_table::CannotFail, Real> {
 public:
  Counted(call_table::CannotFail, Real real) : real_(real) {}

  template <class... A>
  auto operator()(A&... args) const {
    return real_(args...);
  }

 private:
  Real real_;
};

template <class Traits, auto kCall, class Failed, class Real>
Counted<Traits, kCall, Failed, Real> MakeCounted(Failed failed, Real real) {
  return {failed, real};
}

// FaultTraits' hooks for the calls that do nothing more.
struct NoMoreTraits {
  template <auto kCall, class... A>
  static void Failed(A&...) {}
  template <auto kCall, class... A>
  static void Shorten(std::size_t, A&...) {}
  template <auto kCall, class R, class... A>
  static void Succeeded(R&, A&...) {}
};

}  // namespace faultsim

// NOLINTBEGIN(bugprone-macro-parentheses): args is the call's parenthesised arguments
#define FAULT_WRAPPER_(ret, name, params, args, failed)                                     \
  ret CALL_TABLE_CONVENTION Faulty_##name params {                                          \
    return ::faultsim::MakeCounted<FaultTraits, Call::name>(failed, Default_##name()) args; \
  }
// NOLINTEND(bugprone-macro-parentheses)
#define FAULT_INSTALL_(ret, name, params, args, failed) \
  if (CanFail(Call::name)) table().name.store(&Faulty_##name, std::memory_order_release);

#define FAULT_WRAPPERS(LIST)                           \
  LIST(FAULT_WRAPPER_)                                 \
  void InstallFaultWrappers() { LIST(FAULT_INSTALL_) } \
  static_assert(true, "a semicolon after the macro")

#endif  // VAVEDAD_TESTING_FAULTS_FAULT_WRAPPERS_H
