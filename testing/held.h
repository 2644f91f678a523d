// What the process holds: the platform layer's global memory blocks and
// handles, and the process's file descriptors. A test takes a snapshot
// before and after the code under test to see that nothing was left held.
#ifndef VAVEDAD_TESTING_HELD_H
#define VAVEDAD_TESTING_HELD_H

#include <cstddef>

namespace testutil {

// Our Linux layer counts its blocks and handles. Windows keeps no count that
// a test could read: there every count is 0, so snapshots compare equal.
#if defined(_WIN32)
constexpr bool kHeldIsCounted = false;
#else
constexpr bool kHeldIsCounted = true;
#endif

struct Held {
  std::size_t blocks = 0;
  std::size_t handles = 0;
  std::size_t fds = 0;
};
Held HeldNow();

}  // namespace testutil

#endif  // VAVEDAD_TESTING_HELD_H
