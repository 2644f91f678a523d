// The layer's global memory blocks.

#include <atomic>
#include <thread>

#include "win32/layer_test_util.h"

namespace layertest {
namespace {

constexpr DWORD kErrorDiscarded = 157;

// Each test must free what it allocates: the live-block count is taken before it and must be the
// same after it, so a leak that the test's own checks miss still shows up here.
class GlobalMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = LiveBlocks(); }
  void TearDown() override { EXPECT_EQ(LiveBlocks(), live_); }
  size_t live_ = 0;
};

TEST_F(GlobalMemoryTest, FixedBlockIsItsOwnPointer) {
  const size_t kSizes[] = {0, 1, 100, 4096, (1u << 20) - 1, 1u << 20, (1u << 20) + 3};
  for (UINT flags : {GMEM_FIXED, GPTR}) {
    for (size_t size : kSizes) {
      HGLOBAL h = GlobalAlloc(flags, size);
      ASSERT_NE(h, nullptr) << size;
      // Wine reports a fixed block of no bytes as one byte long.
      EXPECT_EQ(GlobalSize(h), size == 0 && OnWine() ? 1u : size);
      auto* p = static_cast<unsigned char*>(GlobalLock(h));
      EXPECT_EQ(p, h);
      if (flags & GMEM_ZEROINIT) {
        size_t nonzero = 0;
        for (size_t i = 0; i < size; ++i) nonzero += p[i] != 0;
        EXPECT_EQ(nonzero, 0u) << size;
      }
      // Besides proving the block writable, this dirties memory that the later GPTR pass may be
      // given again and must find cleared.
      std::memset(p, 0xA5, size);
      EXPECT_TRUE(GlobalUnlock(h)) << "a fixed block has no lock count";
      EXPECT_EQ(GlobalLock(h), h);
      EXPECT_EQ(GlobalFree(h), nullptr);
    }
  }
}

TEST_F(GlobalMemoryTest, MovableBlockCountsItsLocks) {
  HGLOBAL h = GlobalAlloc(GHND, 64);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h) << "a movable handle is not the block's address";
  EXPECT_EQ(GlobalLock(h), p);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(GlobalSize(h), 64u);

  // GlobalUnlock returns FALSE both when the count reaches zero and when it fails, so only the
  // last error tells the two apart; the marker shows that an unlock which leaves a lock held does
  // not touch it.
  SetLastError(kUnset);
  EXPECT_TRUE(GlobalUnlock(h));  // 2 -> 1
  EXPECT_EQ(GetLastError(), kUnset);
  EXPECT_FALSE(GlobalUnlock(h));  // 1 -> 0
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_FALSE(GlobalUnlock(h));  // not locked
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);

  // Freeing a locked block is allowed.
  ASSERT_NE(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(GlobalMemoryTest, MovableHandlesAreDistinctFromEveryBlock) {
  std::vector<HGLOBAL> handles;
  std::set<void*> values;
  // All blocks stay alive until the end, since a freed address could be handed out again and spoil
  // the count of distinct values.
  for (int i = 0; i < 100; ++i) {
    handles.push_back(GlobalAlloc(i % 2 ? GMEM_MOVEABLE : GMEM_FIXED, 32));
    ASSERT_NE(handles.back(), nullptr);
    values.insert(handles.back());
    void* p = GlobalLock(handles.back());
    if (i % 2) values.insert(p);
  }
  // 50 fixed blocks give one value each, being their own pointers, and 50 movable ones give two,
  // handle and address: 50 + 100 = 150.
  EXPECT_EQ(values.size(), 150u);
  for (HGLOBAL h : handles) EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(GlobalMemoryTest, MovableBlockOfNoBytesIsDiscarded) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GetLastError(), kErrorDiscarded);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

// A value that was never allocated, or was freed, is refused and never
// dereferenced.
TEST_F(GlobalMemoryTest, UnknownValuesAreRefusedWithInvalidHandle) {
  int local = 0;
  // All three are allocated before the first is freed, so no two share a value.
  HGLOBAL freed_fixed = GlobalAlloc(GMEM_FIXED, 16);
  HGLOBAL freed_movable = GlobalAlloc(GMEM_MOVEABLE, 16);
  HGLOBAL freed_large = GlobalAlloc(GMEM_FIXED, 2u << 20);
  ASSERT_EQ(GlobalFree(freed_fixed), nullptr);
  ASSERT_EQ(GlobalFree(freed_movable), nullptr);
  ASSERT_EQ(GlobalFree(freed_large), nullptr);
  const std::pair<const char*, HGLOBAL> values[] = {
      {"stack address", &local},
      {"small integer", reinterpret_cast<HGLOBAL>(0x1234)},
      {"invalid handle value", INVALID_HANDLE_VALUE},
      {"freed movable block", freed_movable},
#ifndef _WIN32
      // On Windows a freed fixed block's address is the heap's again, and
      // what locking it gives is not defined (Wine hands the address back).
      {"freed fixed block", freed_fixed},
      {"freed large block", freed_large},
#endif
  };
  // The marker is put back before each call, so an error left by one call cannot pass for that of
  // the next.
  for (const auto& [what, h] : values) {
    SetLastError(kUnset);
    EXPECT_EQ(GlobalLock(h), nullptr) << what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
    SetLastError(kUnset);
    EXPECT_FALSE(GlobalUnlock(h)) << what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
    SetLastError(kUnset);
    EXPECT_EQ(GlobalSize(h), 0u) << what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
    SetLastError(kUnset);
    // GlobalFree signals failure by returning the handle it was given, and success by null.
    EXPECT_EQ(GlobalFree(h), h) << what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
  }
  EXPECT_EQ(GlobalFree(nullptr), nullptr) << "freeing null does nothing";
}

TEST_F(GlobalMemoryTest, LargeBlocksAreZeroAndWholeWritable) {
  for (size_t size : {size_t{72000000}, size_t{288000000} + 7}) {
    for (UINT flags : {GMEM_FIXED, GPTR, GHND}) {
      HGLOBAL h = GlobalAlloc(flags, size);
      ASSERT_NE(h, nullptr) << size;
      EXPECT_EQ(GlobalSize(h), size);
      auto* p = static_cast<unsigned char*>(GlobalLock(h));
      ASSERT_NE(p, nullptr);
      if (flags & GMEM_ZEROINIT) {
        // A step just under 4096 touches every 4 KiB page without reading every byte; the last
        // byte, which the step can miss, is checked on its own.
        for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(p[size - 1], 0);
      }
      std::memset(p, 0x5A, size);
      EXPECT_EQ(p[size - 1], 0x5A);
      // The result is ignored because it differs by kind: TRUE for a fixed block, FALSE for a
      // movable one whose last lock goes.
      GlobalUnlock(h);
      EXPECT_EQ(GlobalFree(h), nullptr);
    }
  }
}

TEST_F(GlobalMemoryTest, ImpossibleSizesFailWithNotEnoughMemory) {
  // Near SIZE_MAX, adding bookkeeping bytes to the size and rounding up could wrap to a small
  // number and seem to succeed.
  for (UINT flags : {GMEM_FIXED, GHND}) {
    // 2^62 bytes, or 2 GiB with 32 bits: more than a 32-bit process can map.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 4096, size_t{1} << (sizeof(size_t) == 8 ? 62 : 31)}) {
      SetLastError(kUnset);
      EXPECT_EQ(GlobalAlloc(flags, size), nullptr) << size;
      EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
  }
}

TEST_F(GlobalMemoryTest, ThreadsShareOneRegistry) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; failures is shared by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        HGLOBAL h = GlobalAlloc(i % 2 ? GHND : GPTR, 16 + i);
        auto* p = static_cast<unsigned char*>(GlobalLock(h));
        // Earlier rounds fill blocks with the thread's number, so a reused block that was not
        // cleared can show up here, except after thread 0, which writes zeros.
        if (!p || p[0] != 0) {
          ++failures;
          continue;
        }
        std::memset(p, t, 16 + i);
        GlobalUnlock(h);
        if (GlobalFree(h) != nullptr) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace layertest
