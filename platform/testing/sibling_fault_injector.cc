/*
 * Makes chosen POSIX calls of two libraries fail, or their writes come up short, by putting a
 * counting wrapper in the entries of their call tables. The constructor clears the shared state
 * and installs the wrappers, and the destructor restores the default tables. Each wrapped call
 * passes through Enter, which counts it and decides its outcome under the mutex, then runs or
 * skips the real function, then passes through Leave. The same call is also counted in the Win32
 * injector's sequence, which can demand a failure of its own. Rules count from the moment they are
 * added, so they need a live injector.
 */
#include "testing/sibling_fault_injector.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "win32/testing/fault_injector.h"

namespace siblings {
namespace faults {
namespace {

using Sequence = win32::faults::FaultInjector;

// Library's values index arrays of this size, so they must stay below it.
constexpr int kLibraries = 2;
constexpr int kMaxCalls = 32;

// What a wrapper needs to know of its library.
struct Ridariv {
  using Call = ridariv::posix::Call;
  static constexpr int kIndex = static_cast<int>(Library::kRidariv);
  // Calls that give a resource back. Run makes the real call even when it reports a failure, so an
  // injected error leaks no descriptor or mapping.
  static constexpr bool Releases(Call call) {
    return call == Call::close || call == Call::munmap || call == Call::closedir;
  }
  static constexpr bool Writes(Call call) { return call == Call::write; }
  static const char* Name(Call call) {
    // Indexed by Call, so the enumerators must keep the order of the rows in RIDARIV_POSIX_CALLS.
    static const char* const kNames[] = {
#define SIBLING_FAULT_NAME(ret, name, params, args, failed) "ridariv:" #name,
        RIDARIV_POSIX_CALLS(SIBLING_FAULT_NAME)
#undef SIBLING_FAULT_NAME
    };
    return kNames[static_cast<int>(call)];
  }
};

struct Dosu {
  using Call = dosu::posix::Call;
  static constexpr int kIndex = static_cast<int>(Library::kDosu);
  static constexpr bool Releases(Call call) {
    return call == Call::close || call == Call::closedir;
  }
  static constexpr bool Writes(Call call) { return call == Call::write; }
  static const char* Name(Call call) {
    static const char* const kNames[] = {
#define SIBLING_FAULT_NAME(ret, name, params, args, failed) "dosu:" #name,
        DOSU_POSIX_CALLS(SIBLING_FAULT_NAME)
#undef SIBLING_FAULT_NAME
    };
    return kNames[static_cast<int>(call)];
  }
};

// Enter indexes per_call by Call with no bounds check of its own.
static_assert(static_cast<int>(ridariv::posix::Call::kCount) <= kMaxCalls &&
                  static_cast<int>(dosu::posix::Call::kCount) <= kMaxCalls,
              "raise kMaxCalls");

// The index of each library's write, for ShortWrite.
int WriteCall(int library) {
  return library == Ridariv::kIndex ? static_cast<int>(ridariv::posix::Call::write)
                                    : static_cast<int>(dosu::posix::Call::write);
}

struct CallRule {
  int library;
  int call;
  int first;  // the per-operation count at which failures start
  int error;
  // If set, every call from `first` on fails; otherwise just that one.
  bool persistent;
};

// The one injector's configuration and counts. The wrappers are plain
// functions in the tables, so they find it here.
struct State {
  std::mutex mutex;
  bool installed = false;
  int per_call[kLibraries][kMaxCalls] = {};
  std::vector<CallRule> rules;
  int short_write_at[kLibraries] = {};  // 0: none
  std::size_t short_write_bytes[kLibraries] = {};
  int sequence_error = EIO;
  // Sequence indexes of the calls that were failed or shortened, in the order Enter decided them.
  std::vector<int> faulted;
  bool fired = false;

  // The caller holds the mutex. short_write_bytes can keep old values, because it is read only
  // when a count equals short_write_at, and counts start at 1.
  void Reset() {
    for (auto& counts : per_call)
      for (int& count : counts) count = 0;
    rules.clear();
    for (int& at : short_write_at) at = 0;
    sequence_error = EIO;
    faulted.clear();
    fired = false;
  }
};

State& state() {
  static State* s = new State;  // outlives any wrapper still running at exit
  return *s;
}

// What one counted call is to do.
struct Decision {
  Sequence::OtherCall sequenced;
  bool fail = false;
  int error = 0;
  bool short_write = false;
  std::size_t short_bytes = 0;
};

// Decides in order of precedence: the first matching rule, then the sequence's failure, then a
// short write. A call that fails is therefore never shortened as well.
Decision Enter(int library, int call, bool writes, const char* name) {
  Decision d;
  d.sequenced = Sequence::CountOtherCall(name);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const int nth = ++s.per_call[library][call];
  for (const CallRule& rule : s.rules) {
    if (rule.library == library && rule.call == call &&
        (nth == rule.first || (rule.persistent && nth > rule.first))) {
      d.fail = true;
      d.error = rule.error;
      break;
    }
  }
  if (!d.fail && d.sequenced.fail) {
    d.fail = true;
    d.error = s.sequence_error;
  }
  if (!d.fail && writes && nth == s.short_write_at[library]) {
    d.short_write = true;
    d.short_bytes = s.short_write_bytes[library];
  }
  if (d.fail || d.short_write) {
    s.fired = true;
    if (d.sequenced.index) s.faulted.push_back(d.sequenced.index);
  }
  return d;
}

// Lets the Win32 injector end the process after the call, if it is the one.
void Leave(const Decision& d) {
  // The caller reads errno after the wrapper returns, so whatever OtherCallDone does must not
  // disturb it.
  const int saved = errno;
  Sequence::OtherCallDone(d.sequenced);
  errno = saved;
}

// Takes write's own parameters, with the count by reference, so Run's argument changes before the
// real call. With 10 short bytes a write of 100 becomes one of 10, while a write of 4 stays as it
// is.
void Shorten(const Decision& d, int, const void*, std::size_t& count) {
  if (d.short_write && d.short_bytes < count) count = d.short_bytes;
}

// One wrapper per table entry, made from the entry's type.
template <typename Lib, typename Lib::Call kCall, typename Fn>
struct Wrapper;

// The tables hold plain function pointers, which carry no state, so each call's real function and
// failure value are statics of its own instantiation. kCall keeps calls with equal signatures
// apart.
template <typename Lib, typename Lib::Call kCall, typename R, typename... P>
struct Wrapper<Lib, kCall, R (*)(P...)> {
  static inline R (*real)(P...) = nullptr;
  static inline R failure{};

  static R Run(P... args) {
    const Decision d =
        Enter(Lib::kIndex, static_cast<int>(kCall), Lib::Writes(kCall), Lib::Name(kCall));
    R result = failure;
    if (d.fail) {
      if constexpr (Lib::Releases(kCall)) real(args...);
      errno = d.error;
    } else {
      // Must be resolved at compile time, as other calls' arguments would not fit Shorten.
      if constexpr (Lib::Writes(kCall)) Shorten(d, args...);
      result = real(args...);
    }
    Leave(d);
    return result;
  }
};

// Puts a wrapper in every entry of library `lib`'s table, in namespace `ns`.
#define SIBLING_FAULT_INSTALL(lib, ns, ret, name, params, args, failed) \
  {                                                                     \
    using W = Wrapper<lib, ns::Call::name, ns::Table::name##Fn>;        \
    W::real = ns::Default_##name();                                     \
    W::failure = failed;                                                \
    ns::table().name.store(&W::Run, std::memory_order_release);         \
  }
#define SIBLING_FAULT_RIDARIV(...) SIBLING_FAULT_INSTALL(Ridariv, ridariv::posix, __VA_ARGS__)
#define SIBLING_FAULT_DOSU(...) SIBLING_FAULT_INSTALL(Dosu, dosu::posix, __VA_ARGS__)

// Each entry's real function and failure value are set before the release store publishes Run, so
// a thread that loads the wrapper with acquire does not find a null `real`.
void Install() {
  RIDARIV_POSIX_CALLS(SIBLING_FAULT_RIDARIV)
  DOSU_POSIX_CALLS(SIBLING_FAULT_DOSU)
}

#undef SIBLING_FAULT_DOSU
#undef SIBLING_FAULT_RIDARIV
#undef SIBLING_FAULT_INSTALL

void Restore() {
  ridariv::posix::RestoreDefaults();
  dosu::posix::RestoreDefaults();
}

}  // namespace

SiblingFaultInjector::SiblingFaultInjector() {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.installed) {
      std::fprintf(stderr, "SiblingFaultInjector: only one may exist at a time\n");
      std::abort();
    }
    s.installed = true;
    s.Reset();
  }
  Install();
}

SiblingFaultInjector::~SiblingFaultInjector() {
  // The tables go back before `installed` is cleared; otherwise a new injector could install its
  // wrappers and have them removed here.
  Restore();
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.installed = false;
}

namespace {

// `nth` is relative to the calls already made: after 3 calls, nth 2 gives first = 5, so the fifth
// call fails, and with `persistent` the sixth and later ones too.
void AddRule(int library, int call, int nth, int error, bool persistent) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.rules.push_back({library, call, s.per_call[library][call] + nth, error, persistent});
}

int CallsOf(int library, int call) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.per_call[library][call];
}

}  // namespace

void SiblingFaultInjector::FailCall(ridariv::posix::Call call, int nth, int error,
                                    bool persistent) {
  AddRule(Ridariv::kIndex, static_cast<int>(call), nth, error, persistent);
}

void SiblingFaultInjector::FailCall(dosu::posix::Call call, int nth, int error, bool persistent) {
  AddRule(Dosu::kIndex, static_cast<int>(call), nth, error, persistent);
}

// Counts from now, as AddRule does. Each library has one slot, so a second request replaces the
// first.
void SiblingFaultInjector::ShortWrite(Library library, int nth, std::size_t bytes) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const int index = static_cast<int>(library);
  s.short_write_at[index] = s.per_call[index][WriteCall(index)] + nth;
  s.short_write_bytes[index] = bytes;
}

// Applies to failures the sequence asks for; a rule brings its own error.
void SiblingFaultInjector::SetSequenceError(int error) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sequence_error = error;
}

// Includes calls that were made to fail, since Enter counts before it decides.
int SiblingFaultInjector::Calls(ridariv::posix::Call call) const {
  return CallsOf(Ridariv::kIndex, static_cast<int>(call));
}

int SiblingFaultInjector::Calls(dosu::posix::Call call) const {
  return CallsOf(Dosu::kIndex, static_cast<int>(call));
}

std::vector<int> SiblingFaultInjector::Faulted() const {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.faulted;
}

bool SiblingFaultInjector::Fired() const {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.fired;
}

}  // namespace faults
}  // namespace siblings
