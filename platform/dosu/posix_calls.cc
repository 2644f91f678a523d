/*
 * Generates from the single list DOSU_POSIX_CALLS a wrapper, a table entry, a name and a default
 * getter for each system call. Callers go through the shared table, whose entries can be replaced
 * while running, and RestoreDefaults points them back at the wrappers.
 */
#include "dosu/posix_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace dosu {
namespace posix {
namespace {

// The system's functions behind the table's own signatures (open is
// variadic).
#define DOSU_POSIX_SYSTEM(ret, name, params, args, failed) \
  ret System_##name params { return ::name args; }
DOSU_POSIX_CALLS(DOSU_POSIX_SYSTEM)
#undef DOSU_POSIX_SYSTEM

#define DOSU_POSIX_INIT(ret, name, params, args, failed) {&System_##name},
Table g_table = {DOSU_POSIX_CALLS(DOSU_POSIX_INIT)};
#undef DOSU_POSIX_INIT

const char* const kNames[] = {
#define DOSU_POSIX_NAME(ret, name, params, args, failed) #name,
    DOSU_POSIX_CALLS(DOSU_POSIX_NAME)
#undef DOSU_POSIX_NAME
};

}  // namespace

Table& table() { return g_table; }

const char* CallName(Call call) {
  auto index = static_cast<unsigned>(call);
  // The cast to unsigned turns a negative value into a large one, so it gives "?" just as kCount
  // does.
  return index < static_cast<unsigned>(Call::kCount) ? kNames[index] : "?";
}

#define DOSU_POSIX_DEFAULT(ret, name, params, args, failed) \
  Table::name##Fn Default_##name() { return &System_##name; }
DOSU_POSIX_CALLS(DOSU_POSIX_DEFAULT)
#undef DOSU_POSIX_DEFAULT

void RestoreDefaults() {
// Entries are stored one by one, so another thread may briefly see some restored and others not.
#define DOSU_POSIX_RESTORE(ret, name, params, args, failed) \
  g_table.name.store(&System_##name, std::memory_order_release);
  DOSU_POSIX_CALLS(DOSU_POSIX_RESTORE)
#undef DOSU_POSIX_RESTORE
}

}  // namespace posix
}  // namespace dosu
