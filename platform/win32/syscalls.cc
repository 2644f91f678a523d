#include "syscalls.h"

namespace win32 {
namespace {

#define VAVEDAD_SYSCALL_INIT(ret, name, params, args, failed) {&::name},

Table g_table = {VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_INIT)};

// The defaults, initialised exactly as the live table is. On Windows the
// address of an imported function in a static initialiser is the import
// thunk, while one taken in code at run time is the import table's entry;
// reading defaults from here gives each default a single value, so a
// restored entry equals the one the program started with.
const Table g_defaults = {VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_INIT)};

#undef VAVEDAD_SYSCALL_INIT

const char* const kNames[] = {
#define VAVEDAD_SYSCALL_NAME(ret, name, params, args, failed) #name,
    VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_NAME)
#undef VAVEDAD_SYSCALL_NAME
};

}  // namespace

Table& table() { return g_table; }

const char* CallName(Call call) {
  auto index = static_cast<unsigned>(call);
  return index < static_cast<unsigned>(Call::kCount) ? kNames[index] : "?";
}

#define VAVEDAD_SYSCALL_DEFAULT(ret, name, params, args, failed) \
  Table::name##Fn Default##name() { return g_defaults.name.load(std::memory_order_relaxed); }
VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_DEFAULT)
#undef VAVEDAD_SYSCALL_DEFAULT

void RestoreDefaults() {
#define VAVEDAD_SYSCALL_RESTORE(ret, name, params, args, failed) \
  g_table.name.store(g_defaults.name.load(std::memory_order_relaxed), std::memory_order_release);
  VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_RESTORE)
#undef VAVEDAD_SYSCALL_RESTORE
}

}  // namespace win32
