// The layer's last-error code.

#include <atomic>
#include <thread>

#include "win32/layer_test_util.h"

namespace layertest {
namespace {

// Both codes are read while both threads live and between no other calls:
// on Windows, starting and joining a thread may set the caller's code.
TEST(LastErrorTest, EachThreadHasItsOwn) {
  std::atomic<int> step{0};
  DWORD seen_at_start = kUnset, seen_after_other = kUnset, mine = kUnset;
  std::thread other([&] {
    seen_at_start = GetLastError();
    SetLastError(222);
    step = 1;
    while (step != 2) std::this_thread::yield();
    seen_after_other = GetLastError();
  });
  SetLastError(111);
  while (step != 1) std::this_thread::yield();
  mine = GetLastError();
  step = 2;
  other.join();
  EXPECT_EQ(seen_at_start, 0u);
  EXPECT_EQ(seen_after_other, 222u);
  EXPECT_EQ(mine, 111u);
}

}  // namespace
}  // namespace layertest
