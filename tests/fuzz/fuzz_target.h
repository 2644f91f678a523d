// The one function each fuzz target defines. It is linked both into a
// libFuzzer binary (clang only; libfuzzer_main.cc) and into a plain runner
// that replays the committed corpus in every test run (replay_main.cc).
//
// FuzzOne runs the input through the code under test and checks what it can
// check independently; a broken promise ends the process with abort(), which
// both drivers report as a failure.
#ifndef VAVEDAD_TESTS_FUZZ_FUZZ_TARGET_H
#define VAVEDAD_TESTS_FUZZ_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>

int FuzzOne(const std::uint8_t* data, std::size_t size);

#endif  // VAVEDAD_TESTS_FUZZ_FUZZ_TARGET_H
