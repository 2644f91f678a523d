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

// Whether a target that can run an input several ways runs each of them:
// true for the replay of a corpus, so that every input meets every way it
// was ever found in; false for libFuzzer, where each input runs one way its
// bytes pick, for speed. Each driver defines it.
bool FuzzEveryWay();

#endif  // VAVEDAD_TESTS_FUZZ_FUZZ_TARGET_H
