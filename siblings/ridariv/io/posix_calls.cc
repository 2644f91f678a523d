#include "ridariv/io/posix_calls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

namespace ridariv {
namespace posix {

// The system's functions behind the table's own signatures (open is
// variadic).
CALL_TABLE_SYSTEM_WRAPPERS(RIDARIV_POSIX_CALLS);
CALL_TABLE_DEFINE(RIDARIV_POSIX_CALLS);

}  // namespace posix
}  // namespace ridariv
