// Windows programs write "\r\n" for "\n" to text-mode streams; CTest's test
// listing and its logs expect plain "\n". Set before main runs.
#include <fcntl.h>
#include <io.h>
#include <cstdio>

namespace {
const int kBinaryStdio =
    (_setmode(_fileno(stdout), _O_BINARY), _setmode(_fileno(stderr), _O_BINARY));
}  // namespace
