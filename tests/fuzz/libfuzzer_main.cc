/*
 * Passes each libFuzzer input to the linked target's FuzzOne.
 */
#include "fuzz_target.h"

// libFuzzer's runtime calls this exact unmangled name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzOne(data, size);
}

bool FuzzEveryWay() { return false; }
