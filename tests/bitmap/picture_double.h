// A double of the picture library, linked in place of the real one, that
// counts its objects and can make PrepareDIB fail or throw.
#ifndef VAVEDAD_TESTS_BITMAP_PICTURE_DOUBLE_H
#define VAVEDAD_TESTS_BITMAP_PICTURE_DOUBLE_H

#include <atomic>
#include <cstddef>
#include <stdexcept>

namespace picture_double {

enum class Prepare { kAllocate, kFail, kThrow };

struct State {
  std::atomic<int> constructed{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> prepareCalls{0};
  std::atomic<Prepare> prepare{Prepare::kAllocate};
};

State& state();
void Reset();

// Blocks alive now. On Linux, every block of the platform layer. Windows
// keeps no such count, so there it is the blocks that PrepareDIB made since
// Reset and that are still alive: a test that holds no block of its own when
// it asks sees the scaled copies that were not released.
std::size_t LiveBlocks();

struct PrepareError : std::runtime_error {
  PrepareError() : std::runtime_error("PrepareDIB failed") {}
};

}  // namespace picture_double

#endif  // VAVEDAD_TESTS_BITMAP_PICTURE_DOUBLE_H
