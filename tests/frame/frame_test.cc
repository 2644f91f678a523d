/*
 * Checks the DLL entry point, the platform query and the helpers that lock, unlock and free global
 * memory blocks. Real blocks come from GlobalAlloc, while a FaultInjector living in the local
 * scope sets the reported platform, makes chosen calls fail and counts calls. Those counts show
 * which path the code under test took when the return value alone can't. The injector has to be
 * set up before the call it is meant to influence, and tests without one run against the real
 * system.
 */
#include <gtest/gtest.h>

#include "frame/dll_main.h"
#include "frame/lock_block.h"
#include "frame/owned_block.h"
#include "testing/faults/win32_fault_injector.h"
#include "vavedad/vavedad.h"

namespace {

using win32::Call;
using win32::faults::FaultInjector;

TEST(DllMainTest, ReportsSuccessForEveryNotification) {
  // 99 is not a defined notification code, so success can't depend on recognising the reason.
  const DWORD reasons[] = {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH,
                           DLL_PROCESS_DETACH, 99};
  for (DWORD reason : reasons) EXPECT_EQ(DllMain(nullptr, reason, nullptr), TRUE) << reason;
}

TEST(IsNtFamilyTest, TrueOnlyForTheNtPlatform) {
  EXPECT_TRUE(vavedad::IsNtFamily());  // the real system
  struct Case {
    DWORD platform;
    bool nt;
  } cases[] = {{VER_PLATFORM_WIN32_NT, true},
               {VER_PLATFORM_WIN32_WINDOWS, false},
               {VER_PLATFORM_WIN32s, false},
               {7, false}};
  for (const Case& c : cases) {
    // A new injector for each case keeps one case's platform from reaching the next.
    FaultInjector faults;
    faults.SetPlatformId(c.platform);
    EXPECT_EQ(vavedad::IsNtFamily(), c.nt) << c.platform;
  }
  FaultInjector faults;
  // A failed version query counts as "not NT", the same answer an unknown platform such as 7 gets.
  faults.FailCall(Call::GetVersionExA, 1, ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(vavedad::IsNtFamily());
}

class LockBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // For a fixed block the handle is itself the pointer, so a successful lock would also return
    // block_.
    block_ = GlobalAlloc(GMEM_FIXED, 64);
    ASSERT_NE(block_, nullptr);
  }
  void TearDown() override { GlobalFree(block_); }
  HGLOBAL block_ = nullptr;
};

TEST_F(LockBlockTest, LockableBlockGivesItsLockPointerOnBothFamilies) {
  // A movable block's handle differs from its pointer, so handing back the handle by mistake would
  // fail the comparison below.
  HGLOBAL movable = GlobalAlloc(GMEM_MOVEABLE, 64);
  void* expected = GlobalLock(movable);
  GlobalUnlock(movable);
  for (DWORD platform : {VER_PLATFORM_WIN32_NT, VER_PLATFORM_WIN32_WINDOWS}) {
    FaultInjector faults;
    faults.SetPlatformId(platform);
    EXPECT_EQ(vavedad::LockBlock(movable), expected);
    // LockBlock leaves the block locked, so each pass undoes its own lock before the next platform
    // is tried.
    GlobalUnlock(movable);
    EXPECT_EQ(faults.Calls(Call::GetVersionExA), 0) << "asked only when a lock fails";
  }
  GlobalFree(movable);
}

// A lock that fails: the NT family gives null whatever the code; the other
// family takes the handle as the pointer for codes 6 and 87 only.
TEST_F(LockBlockTest, FailedLockFallsBackOnlyOnTheOtherFamily) {
  struct Case {
    DWORD platform;
    DWORD error;
    bool handle_comes_back;
  } cases[] = {
      {VER_PLATFORM_WIN32_NT, ERROR_INVALID_HANDLE, false},
      {VER_PLATFORM_WIN32_NT, ERROR_INVALID_PARAMETER, false},
      {VER_PLATFORM_WIN32_NT, ERROR_ACCESS_DENIED, false},
      {VER_PLATFORM_WIN32_WINDOWS, ERROR_INVALID_HANDLE, true},
      {VER_PLATFORM_WIN32_WINDOWS, ERROR_INVALID_PARAMETER, true},
      {VER_PLATFORM_WIN32_WINDOWS, ERROR_ACCESS_DENIED, false},
      {VER_PLATFORM_WIN32_WINDOWS, ERROR_NOT_ENOUGH_MEMORY, false},
      {VER_PLATFORM_WIN32_WINDOWS, NO_ERROR, false},
      {VER_PLATFORM_WIN32s, ERROR_INVALID_HANDLE, true},
  };
  for (const Case& c : cases) {
    FaultInjector faults;
    faults.SetPlatformId(c.platform);
    faults.FailCall(Call::GlobalLock, 1, c.error);
    void* result = vavedad::LockBlock(block_);
    EXPECT_EQ(result, c.handle_comes_back ? block_ : nullptr)
        << "platform " << c.platform << " error " << c.error;
    // Rows that expect block_ would pass even if the lock had succeeded, as the block is fixed.
    // The single version query proves that the failure path ran.
    EXPECT_EQ(faults.Calls(Call::GetVersionExA), 1);
  }
}

// The family is asked again on every failed lock; nothing is cached.
TEST_F(LockBlockTest, FamilyIsAskedOnEveryFailedLock) {
  FaultInjector faults;
  // The failure must persist because two locks follow, and both have to fail.
  faults.FailCall(Call::GlobalLock, 1, ERROR_INVALID_HANDLE, /*persistent=*/true);
  faults.SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(vavedad::LockBlock(block_), block_);
  faults.SetPlatformId(VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(vavedad::LockBlock(block_), nullptr);
  EXPECT_EQ(faults.Calls(Call::GetVersionExA), 2);
}

// A BlockLock ends with one GlobalUnlock of the handle it opened, the
// older family's fallback included; one that did not open unlocks nothing.
TEST_F(LockBlockTest, BlockLockUnlocksWhatItOpenedOnce) {
  struct Case {
    DWORD platform;
    bool lock_fails;
    int unlocks;
  } cases[] = {{VER_PLATFORM_WIN32_NT, false, 1},
               {VER_PLATFORM_WIN32_NT, true, 0},
               {VER_PLATFORM_WIN32_WINDOWS, true, 1}};
  for (const Case& c : cases) {
    FaultInjector faults;
    faults.SetPlatformId(c.platform);
    if (c.lock_fails) faults.FailCall(Call::GlobalLock, 1, ERROR_INVALID_HANDLE);
    {
      // The inner scope makes the destructor run before the final count. In the third row the lock
      // fails with code 6 on the older family, so the object still opens through the handle and
      // one unlock follows.
      const vavedad::BlockLock lock(block_);
      EXPECT_EQ(static_cast<bool>(lock), c.unlocks == 1);
      EXPECT_EQ(faults.Calls(Call::GlobalUnlock), 0);
    }
    EXPECT_EQ(faults.Calls(Call::GlobalUnlock), c.unlocks)
        << "platform " << c.platform << (c.lock_fails ? ", lock fails" : "");
  }
}

TEST(OwnedBlockTest, FreesItsBlockUnlessLetGo) {
  FaultInjector faults;
  HGLOBAL kept = GlobalAlloc(GMEM_MOVEABLE, 8);
  {
    vavedad::OwnedBlock owned(GlobalAlloc(GMEM_MOVEABLE, 8));
    // Reset frees the block already held before the object ends, which brings the count to 1;
    // taking kept then brings it to 2.
    owned.Reset(GlobalAlloc(GMEM_MOVEABLE, 8));
    EXPECT_EQ(faults.Calls(Call::GlobalFree), 1) << "the first, when given the second";
    owned.Reset(kept);
    EXPECT_EQ(faults.Calls(Call::GlobalFree), 2);
    EXPECT_EQ(owned.Release(), kept);
    EXPECT_FALSE(owned);
  }
  EXPECT_EQ(faults.Calls(Call::GlobalFree), 2) << "one let go is not freed";
  EXPECT_EQ(GlobalSize(kept), 8u);
  // Release handed ownership back to the test, so the test must free the block itself.
  GlobalFree(kept);
}

TEST(LockBlockRealTest, ValueNeverAllocatedGivesNullOnNt) {
#if !defined(_WIN32)
  // Windows takes any readable pointer that is not shaped like a movable
  // handle for a fixed block and hands it back; only our layer knows them all.
  int local = 0;
  EXPECT_EQ(vavedad::LockBlock(&local), nullptr);
#endif
  EXPECT_EQ(vavedad::LockBlock(reinterpret_cast<void*>(0x1234)), nullptr);
  HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(freed, nullptr);
  GlobalFree(freed);
  // With no injector the real NT platform answers, so a stale handle gives null and not the handle
  // itself.
  EXPECT_EQ(vavedad::LockBlock(freed), nullptr);
}

TEST(FileExporterTest, InstancesHoldNothing) {
  CFileExporter a, b;
  EXPECT_EQ(&(a = b), &a);
  // An empty class still occupies one byte; a pointer member or a virtual function would enlarge
  // it and stop the build here.
  static_assert(sizeof(CFileExporter) == 1, "no data members");
}

}  // namespace
