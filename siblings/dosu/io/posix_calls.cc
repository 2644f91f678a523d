#include "dosu/io/posix_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace dosu {
namespace posix {

// The system's functions behind the table's own signatures (open is
// variadic).
CALL_TABLE_SYSTEM_WRAPPERS(DOSU_POSIX_CALLS);
CALL_TABLE_DEFINE(DOSU_POSIX_CALLS);

}  // namespace posix
}  // namespace dosu
