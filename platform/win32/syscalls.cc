#include "syscalls.h"

namespace sys {
namespace {

Table g_table = {
#define VAVEDAD_SYSCALL_INIT(ret, name, params, args) {&::name},
    VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_INIT)
#undef VAVEDAD_SYSCALL_INIT
};

const char* const kNames[] = {
#define VAVEDAD_SYSCALL_NAME(ret, name, params, args) #name,
    VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_NAME)
#undef VAVEDAD_SYSCALL_NAME
};

}  // namespace

Table& table() { return g_table; }

const char* CallName(Call call) {
  auto index = static_cast<unsigned>(call);
  return index < static_cast<unsigned>(Call::kCount) ? kNames[index] : "?";
}

#define VAVEDAD_SYSCALL_DEFAULT(ret, name, params, args) \
  Table::name##Fn Default##name() { return &::name; }
VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_DEFAULT)
#undef VAVEDAD_SYSCALL_DEFAULT

void RestoreDefaults() {
#define VAVEDAD_SYSCALL_RESTORE(ret, name, params, args) \
  g_table.name.store(&::name, std::memory_order_release);
  VAVEDAD_WIN32_CALLS(VAVEDAD_SYSCALL_RESTORE)
#undef VAVEDAD_SYSCALL_RESTORE
}

}  // namespace sys
