// The machinery every call table of the tree is made from: vavedad's Win32
// table (win32/syscalls.h) and the sibling libraries' POSIX ones.
//
// A library lists the system calls it makes once, as an X-macro, in the
// manner of SQLite's aSyscall[]:
//
//   #define MY_CALLS(X) X(result type, name, (parameters), (arguments), result on failure) ...
//
// The last column is what the call returns when it fails, which a fault
// injector returns for a call it fails (it may name a parameter: GlobalFree
// hands its block back), or kCannotFail for a call that cannot fail.
//
// CALL_TABLE_DECLARE(LIST, EXPORT), in the library's namespace in its
// header, declares from the list:
//
//   enum class Call { <name>, ..., kCount };  one enumerator per entry
//   const char* CallName(Call);               "open"
//   bool CanFail(Call);                       false for kCannotFail's entries
//   struct Table;                             an atomic pointer per entry,
//                                             of type Table::<name>Fn
//   Table& table();                           the live table
//   const Table& defaults();                  what each entry starts as
//   void RestoreDefaults();                   every entry back to its default
//   Table::<name>Fn Default_<name>();         an entry's default, for wrappers
//                                             that pass calls through
//   <result> <name>(<parameters>);            the call, through the table
//
// EXPORT is what exports a function from the library's shared object. The
// entries have the calling convention of the system's own functions
// (WINAPI on Windows, where the only table is the Win32 one).
//
// CALL_TABLE_DEFINE(LIST), in the same namespace in one source file, defines
// them, each entry's default being System_<name>, which the file declares
// before it: CALL_TABLE_SYSTEM_FUNCTIONS(LIST) takes the system's functions
// themselves, CALL_TABLE_SYSTEM_WRAPPERS(LIST) functions that call them with
// the table's signatures (open, for one, is variadic).
//
// Entries are atomic, so that a test may swap one while another thread calls
// through it. The fault injectors make their wrappers from the same lists
// (testing/faults/fault_wrappers.h).
#ifndef VAVEDAD_PLATFORM_CALLS_CALL_TABLE_H
#define VAVEDAD_PLATFORM_CALLS_CALL_TABLE_H

#include <atomic>
#include <type_traits>

#if defined(_WIN32)
#define CALL_TABLE_CONVENTION __stdcall
#else
#define CALL_TABLE_CONVENTION
#endif

namespace call_table {

// The failure column of the calls that cannot fail.
struct CannotFail {};
constexpr CannotFail kCannotFail{};

// The result type of a function type.
template <typename F>
struct ResultOf;
template <typename R, typename... P>
struct ResultOf<R(P...)> {
  using type = R;
};

// Whether a failure column of type T says the call can fail.
template <typename T>
constexpr bool kFails = !std::is_same_v<std::remove_cv_t<T>, CannotFail>;

}  // namespace call_table

// The entries' fields are names, types and parenthesised lists, which
// parentheses of their own would break.
// NOLINTBEGIN(bugprone-macro-parentheses)

// What CALL_TABLE_DECLARE expands each entry to.
#define CALL_TABLE_ENUM_(ret, name, params, args, failed) name,
#define CALL_TABLE_ENTRY_(ret, name, params, args, failed) \
  using name##Fn = ret(CALL_TABLE_CONVENTION*) params;     \
  std::atomic<name##Fn> name;
#define CALL_TABLE_DEFAULT_(ret, name, params, args, failed) \
  inline Table::name##Fn Default_##name() {                  \
    return defaults().name.load(std::memory_order_relaxed);  \
  }
#define CALL_TABLE_CALL_(ret, name, params, args, failed) \
  inline ret name params { return table().name.load(std::memory_order_acquire) args; }

#define CALL_TABLE_DECLARE(LIST, EXPORT)             \
  enum class Call { LIST(CALL_TABLE_ENUM_) kCount }; \
  EXPORT const char* CallName(Call call);            \
  EXPORT bool CanFail(Call call);                    \
  struct Table {                                     \
    LIST(CALL_TABLE_ENTRY_)                          \
  };                                                 \
  EXPORT Table& table();                             \
  EXPORT const Table& defaults();                    \
  EXPORT void RestoreDefaults();                     \
  LIST(CALL_TABLE_DEFAULT_)                          \
  LIST(CALL_TABLE_CALL_)                             \
  static_assert(true, "a semicolon after the macro")

// What CALL_TABLE_DEFINE expands each entry to. FailureOf_<name> is only
// declared: its type says what the entry's failure column is.
#define CALL_TABLE_INIT_(ret, name, params, args, failed) {System_##name},
#define CALL_TABLE_NAME_(ret, name, params, args, failed) #name,
#define CALL_TABLE_FAILURE_OF_(ret, name, params, args, failed) \
  auto FailureOf_##name params->decltype(failed);
#define CALL_TABLE_CAN_FAIL_(ret, name, params, args, failed) \
  call_table::kFails<call_table::ResultOf<decltype(FailureOf_##name)>::type>,
#define CALL_TABLE_RESTORE_(ret, name, params, args, failed) \
  g_table_.name.store(g_defaults_.name.load(std::memory_order_relaxed), std::memory_order_release);

// The live table and the defaults are initialised alike, from System_<name>,
// and restored from the defaults: on Windows the address of an imported
// function in a static initialiser is its import thunk, while one taken in
// code at run time is the import table's entry, so every default is read
// from the table initialised as the live one is, and a restored entry
// equals the one the program started with.
#define CALL_TABLE_DEFINE(LIST)                                                \
  LIST(CALL_TABLE_FAILURE_OF_)                                                 \
  namespace {                                                                  \
  Table g_table_ = {LIST(CALL_TABLE_INIT_)};                                   \
  const Table g_defaults_ = {LIST(CALL_TABLE_INIT_)};                          \
  const char* const kNames_[] = {LIST(CALL_TABLE_NAME_)};                      \
  constexpr bool kCanFail_[] = {LIST(CALL_TABLE_CAN_FAIL_)};                   \
  }                                                                            \
  Table& table() { return g_table_; }                                          \
  const Table& defaults() { return g_defaults_; }                              \
  const char* CallName(Call call) {                                            \
    const auto index = static_cast<unsigned>(call);                            \
    return index < static_cast<unsigned>(Call::kCount) ? kNames_[index] : "?"; \
  }                                                                            \
  bool CanFail(Call call) {                                                    \
    const auto index = static_cast<unsigned>(call);                            \
    return index < static_cast<unsigned>(Call::kCount) && kCanFail_[index];    \
  }                                                                            \
  void RestoreDefaults() { LIST(CALL_TABLE_RESTORE_) }                         \
  static_assert(true, "a semicolon after the macro")

// NOLINTEND(bugprone-macro-parentheses)

// The system's functions as the defaults (their signatures are the table's).
// Not constexpr: an imported function's address is no constant on Windows.
#define CALL_TABLE_SYSTEM_FUNCTION_(ret, name, params, args, failed) \
  const Table::name##Fn System_##name = &::name;
#define CALL_TABLE_SYSTEM_FUNCTIONS(LIST) \
  namespace {                             \
  LIST(CALL_TABLE_SYSTEM_FUNCTION_)       \
  }                                       \
  static_assert(true, "a semicolon after the macro")

// Functions of the table's signatures that call the system's.
#define CALL_TABLE_SYSTEM_WRAPPER_(ret, name, params, args, failed) \
  ret System_##name params { return ::name args; }
#define CALL_TABLE_SYSTEM_WRAPPERS(LIST) \
  namespace {                            \
  LIST(CALL_TABLE_SYSTEM_WRAPPER_)       \
  }                                      \
  static_assert(true, "a semicolon after the macro")

#endif  // VAVEDAD_PLATFORM_CALLS_CALL_TABLE_H
