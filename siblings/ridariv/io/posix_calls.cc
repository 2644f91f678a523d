#include "ridariv/io/posix_calls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

namespace ridariv {
namespace posix {
namespace {

// The system's functions behind the table's own signatures (open is
// variadic).
#define RIDARIV_POSIX_SYSTEM(ret, name, params, args, failed) \
  ret System_##name params { return ::name args; }
RIDARIV_POSIX_CALLS(RIDARIV_POSIX_SYSTEM)
#undef RIDARIV_POSIX_SYSTEM

#define RIDARIV_POSIX_INIT(ret, name, params, args, failed) {&System_##name},
Table g_table = {RIDARIV_POSIX_CALLS(RIDARIV_POSIX_INIT)};
#undef RIDARIV_POSIX_INIT

const char* const kNames[] = {
#define RIDARIV_POSIX_NAME(ret, name, params, args, failed) #name,
    RIDARIV_POSIX_CALLS(RIDARIV_POSIX_NAME)
#undef RIDARIV_POSIX_NAME
};

}  // namespace

Table& table() { return g_table; }

const char* CallName(Call call) {
  auto index = static_cast<unsigned>(call);
  return index < static_cast<unsigned>(Call::kCount) ? kNames[index] : "?";
}

#define RIDARIV_POSIX_DEFAULT(ret, name, params, args, failed) \
  Table::name##Fn Default_##name() { return &System_##name; }
RIDARIV_POSIX_CALLS(RIDARIV_POSIX_DEFAULT)
#undef RIDARIV_POSIX_DEFAULT

void RestoreDefaults() {
#define RIDARIV_POSIX_RESTORE(ret, name, params, args, failed) \
  g_table.name.store(&System_##name, std::memory_order_release);
  RIDARIV_POSIX_CALLS(RIDARIV_POSIX_RESTORE)
#undef RIDARIV_POSIX_RESTORE
}

}  // namespace posix
}  // namespace ridariv
