// The entry point of an MSVC-ABI console program: the module's C++
// initialisers, then main without arguments, then the C runtime's exit,
// which flushes its streams.
#include <stdlib.h>

#include "runtime.h"

int main();

extern "C" void mainCRTStartup() {
  vavedad_msvc::RunInitializers();
  exit(main());
}
