// The fault injector, driven through the platform table as the library's
// code drives it.
#include "testing/faults/win32_fault_injector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/held.h"
#include "testing/test_util.h"
#include "win32/syscalls.h"

namespace {

// False where the layer keeps no count. Checks that expect an exact change inside a case are then
// skipped, while the before-and-after comparisons at the end of a test run either way.
constexpr bool kLayerCounts = testutil::kHeldIsCounted;
// Compared with a figure taken earlier in the same test and not with zero, so blocks that were
// already held do not upset the check.
size_t LiveBlocks() { return testutil::HeldNow().blocks; }
size_t OpenHandles() { return testutil::HeldNow().handles; }

using testutil::Bytes;
using testutil::ReadFile;
using testutil::TempDir;
using win32::Call;
using win32::faults::FaultInjector;

// Set as the last error before a faulted call, so that a call which fails without setting a code
// shows up as 0xDEAD and not as a stale but plausible value.
constexpr DWORD kUnset = 0xDEADu;

// Goes through the table, so it counts as one CreateFileA call and can be faulted. CREATE_ALWAYS
// empties an existing file, and share mode 0 keeps others from opening it until the caller closes
// the handle.
HANDLE Create(const std::string& path) {
  return win32::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FaultInjectorTest, PassesCallsThroughAndCountsThem) {
  TempDir dir;
  const std::string path = dir.File("out");
  // Counting starts here, so the calls to be counted must come after this line.
  FaultInjector faults;
  HGLOBAL block = win32::GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(block, nullptr);
  void* p = win32::GlobalLock(block);
  ASSERT_NE(p, nullptr);
  win32::GlobalUnlock(block);
  win32::SetLastError(5);
  EXPECT_EQ(win32::GetLastError(), 5u);
  HANDLE h = Create(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(win32::WriteFile(h, "abc", 3, &written, nullptr));
  EXPECT_TRUE(win32::CloseHandle(h));
  EXPECT_EQ(win32::GlobalFree(block), nullptr);

  // The seven are the calls named in the trace below, in the order they were made; the two
  // last-error calls between GlobalUnlock and CreateFileA leave no entry there either.
  EXPECT_EQ(faults.TotalCalls(), 7) << "GetLastError and SetLastError are not counted";
  EXPECT_EQ(faults.Calls(Call::GlobalLock), 1);
  EXPECT_EQ(faults.Calls(Call::GetLastError), 0);
  EXPECT_EQ(faults.Trace(),
            (std::vector<std::string>{"GlobalAlloc", "GlobalLock", "GlobalUnlock", "CreateFileA",
                                      "WriteFile", "CloseHandle", "GlobalFree"}));
  EXPECT_FALSE(faults.Fired());
  EXPECT_EQ(ReadFile(path), Bytes({'a', 'b', 'c'}));
}

// Every faultable call returns its own failure value, sets the code, and
// (but for CloseHandle, which still releases) does nothing. Each check takes
// the last error straight after the faulted call, before anything else can
// change it.
TEST(FaultInjectorTest, FaultedCallsFailAsTheRealOnesDo) {
  TempDir dir;
  const std::string file = dir.File("file"), other = dir.File("other");
  testutil::WriteFile(file, std::string("data"));
  // Both baselines are taken before block is allocated: inside the cases one block more than this
  // is live, and after the final GlobalFree the count must be back to it.
  const size_t live_blocks = LiveBlocks();
  const size_t open_handles = OpenHandles();
  // Unqualified platform calls in this test go past the table: they are neither counted nor
  // faulted. Setup, cleanup and second looks use them, which is why a case can call the same
  // operation again and still find a count of 1.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  void* locked = GlobalLock(block);
  char buffer[32] = "/a/b";
  auto error = [] { return win32::GetLastError(); };

  // Pairs an operation with a check that makes the faulted call once through the table and returns
  // the last error it left. The checks hold the locals above by reference and share the two paths,
  // so a check that creates the other file must remove it again.
  struct Case {
    Call call;
    std::function<DWORD()> check;
  } cases[] = {
      {Call::GlobalAlloc,
       [&] {
         EXPECT_EQ(win32::GlobalAlloc(GMEM_FIXED, 8), nullptr);
         const DWORD e = error();
         if (kLayerCounts) {
           // The one extra block is the one allocated during setup; the faulted call must not add
           // a second.
           EXPECT_EQ(LiveBlocks(), live_blocks + 1);
         }
         return e;
       }},
      {Call::GlobalLock,
       [&] {
         EXPECT_EQ(win32::GlobalLock(block), nullptr);
         return error();
       }},
      {Call::GlobalUnlock,
       [&] {
         EXPECT_FALSE(win32::GlobalUnlock(block));
         const DWORD e = error();
         EXPECT_EQ(GlobalLock(block), locked);
         // The block was locked once in setup. If the faulted unlock did nothing, the lock above
         // makes the count 2 and this unlock leaves 1, which returns TRUE. Had the count dropped
         // to 0, the same pair would end at 0 and return FALSE.
         EXPECT_TRUE(GlobalUnlock(block)) << "the lock count was left alone";
         return e;
       }},
      {Call::GlobalFree,
       [&] {
         // GlobalFree reports failure by handing the handle back and success by returning null,
         // the reverse of most handle calls.
         EXPECT_EQ(win32::GlobalFree(block), block);
         const DWORD e = error();
         EXPECT_EQ(GlobalSize(block), 16u) << "still live";
         return e;
       }},
      {Call::GlobalSize,
       [&] {
         EXPECT_EQ(win32::GlobalSize(block), 0u);
         return error();
       }},
      {Call::CreateFileA,
       [&] {
         EXPECT_EQ(Create(other), INVALID_HANDLE_VALUE);
         const DWORD e = error();
         EXPECT_FALSE(testutil::Exists(other));
         return e;
       }},
      {Call::WriteFile,
       [&] {
         HANDLE h = Create(other);
         // Starts at 99 so that the 0 checked below must have been stored by the faulted call.
         DWORD written = 99;
         EXPECT_FALSE(win32::WriteFile(h, "abc", 3, &written, nullptr));
         const DWORD e = error();
         EXPECT_EQ(written, 0u);
         // Must come before the file is read back, since Create opened it without sharing.
         CloseHandle(h);
         EXPECT_TRUE(ReadFile(other).empty());
         // Later cases need this path free: the MoveFileExA case expects that no file is there
         // after its failed move.
         std::remove(other.c_str());
         return e;
       }},
      {Call::CloseHandle,
       [&] {
         HANDLE h =
             CreateFileA(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         EXPECT_FALSE(win32::CloseHandle(h));
         const DWORD e = error();
         if (kLayerCounts) {
           // Back at the baseline although the call reported failure, so the handle was really
           // released.
           EXPECT_EQ(OpenHandles(), open_handles);
         }
         // The second close fails because the handle is already gone, so this case has no other
         // cleanup of it to do.
         EXPECT_FALSE(CloseHandle(h)) << "released all the same";
         std::remove(other.c_str());
         return e;
       }},
      {Call::DeleteFileA,
       [&] {
         EXPECT_FALSE(win32::DeleteFileA(file.c_str()));
         const DWORD e = error();
         EXPECT_TRUE(testutil::Exists(file));
         return e;
       }},
      {Call::ReadFile,
       [&] {
         HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
         char got[8] = "";
         DWORD read = 99;
         EXPECT_FALSE(win32::ReadFile(h, got, sizeof got, &read, nullptr));
         const DWORD e = error();
         EXPECT_EQ(read, 0u);
         EXPECT_STREQ(got, "");
         CloseHandle(h);
         return e;
       }},
      {Call::FlushFileBuffers,
       [&] {
         HANDLE h = Create(other);
         EXPECT_FALSE(win32::FlushFileBuffers(h));
         const DWORD e = error();
         CloseHandle(h);
         std::remove(other.c_str());
         return e;
       }},
      {Call::GetFileType,
       [&] {
         HANDLE h = Create(other);
         // FILE_TYPE_UNKNOWN can also be a genuine answer, so it is the last error that marks this
         // one as a failure.
         EXPECT_EQ(win32::GetFileType(h), DWORD{FILE_TYPE_UNKNOWN});
         const DWORD e = error();
         CloseHandle(h);
         std::remove(other.c_str());
         return e;
       }},
      {Call::GetFinalPathNameByHandleA,
       [&] {
         HANDLE h = Create(other);
         char name[MAX_PATH] = "";
         EXPECT_EQ(win32::GetFinalPathNameByHandleA(h, name, sizeof name, 0), 0u);
         const DWORD e = error();
         EXPECT_STREQ(name, "");
         CloseHandle(h);
         std::remove(other.c_str());
         return e;
       }},
      {Call::MoveFileExA,
       [&] {
         EXPECT_FALSE(win32::MoveFileExA(file.c_str(), other.c_str(), MOVEFILE_REPLACE_EXISTING));
         const DWORD e = error();
         EXPECT_TRUE(testutil::Exists(file));
         EXPECT_FALSE(testutil::Exists(other));
         return e;
       }},
      {Call::GetFileSecurityA,
       [&] {
         BYTE descriptor[64];
         DWORD needed = 0;
         EXPECT_FALSE(win32::GetFileSecurityA(file.c_str(), DACL_SECURITY_INFORMATION, descriptor,
                                              sizeof descriptor, &needed));
         return error();
       }},
      {Call::SetFileSecurityA,
       [&] {
         BYTE descriptor[4096];
         DWORD needed = 0;
         // Fetches a real descriptor past the injector, so the set call below has good input and
         // can fail only through the fault.
         EXPECT_TRUE(GetFileSecurityA(file.c_str(), DACL_SECURITY_INFORMATION, descriptor,
                                      sizeof descriptor, &needed));
         EXPECT_FALSE(win32::SetFileSecurityA(file.c_str(), DACL_SECURITY_INFORMATION, descriptor));
         return error();
       }},
      {Call::GetVersionExA,
       [&] {
         OSVERSIONINFOA info = {};
         // The call rejects a record whose size field is wrong, so it is filled in to leave the
         // fault as the one cause of failure.
         info.dwOSVersionInfoSize = sizeof info;
         EXPECT_FALSE(win32::GetVersionExA(&info));
         return error();
       }},
      {Call::PathRemoveFileSpecA,
       [&] {
         EXPECT_FALSE(win32::PathRemoveFileSpecA(buffer));
         const DWORD e = error();
         // A call that did its work would have cut this to "/a", so the whole path shows the
         // buffer was not touched.
         EXPECT_STREQ(buffer, "/a/b");
         return e;
       }},
  };
  DWORD code = 1000;
  for (const Case& c : cases) {
    // The first case gets 1001, the next 1002 and so on, so a code left over from an earlier case
    // cannot pass for the current one.
    ++code;
    // Built afresh for each case and gone at the end of the round: two may not exist at once, and
    // the count of 1 below relies on starting from zero.
    FaultInjector faults;
    faults.FailCall(c.call, 1, code);
    win32::SetLastError(kUnset);
    EXPECT_EQ(c.check(), code) << win32::CallName(c.call);
    EXPECT_TRUE(faults.Fired()) << win32::CallName(c.call);
    EXPECT_EQ(faults.Calls(c.call), 1) << win32::CallName(c.call);
  }
  EXPECT_EQ(GlobalFree(block), nullptr);
  // A block leaked by any of the cases would show here, now that the shared one is freed.
  EXPECT_EQ(LiveBlocks(), live_blocks);
  EXPECT_EQ(OpenHandles(), open_handles);
}

// The nth call of one operation, counted from when the fault is set, fails;
// transiently or from then on.
TEST(FaultInjectorTest, NthCallOfAnOperationFailsOnceOrFromThenOn) {
  for (bool persistent : {false, true}) {
    FaultInjector faults;
    HGLOBAL before = win32::GlobalAlloc(GMEM_FIXED, 4);  // not counted towards the fault
    // Set after one allocation has been made, so the loop's round 0 is call 1 and round 1 is call
    // 2, the one that fails.
    faults.FailCall(Call::GlobalAlloc, 2, ERROR_NOT_ENOUGH_MEMORY, persistent);
    std::vector<bool> succeeded;
    for (int i = 0; i < 4; ++i) {
      HGLOBAL h = win32::GlobalAlloc(GMEM_FIXED, 4);
      succeeded.push_back(h != nullptr);
      if (i == 0) {
        EXPECT_FALSE(faults.Fired());
      }
      win32::GlobalFree(h);
      // A fixed block keeps no lock count, so locking it in every round needs no matching unlock.
      EXPECT_NE(win32::GlobalLock(before), nullptr) << "other operations pass";
    }
    // Without persistence only round 1 fails; with it, rounds 1 to 3 all do.
    EXPECT_EQ(succeeded, persistent ? std::vector<bool>({true, false, false, false})
                                    : std::vector<bool>({true, false, true, true}));
    EXPECT_TRUE(faults.Fired());
    EXPECT_EQ(win32::GlobalFree(before), nullptr);
  }
}

// Here the count runs across operations: an allocation and a lock use up 1 and 2, so the fault
// lands on whichever counted call comes third. The numbers beside the calls are that count.
TEST(FaultInjectorTest, NthCountedCallOfAnyOperationFails) {
  for (bool persistent : {false, true}) {
    FaultInjector faults;
    char buffer[16] = "/x/y";
    faults.FailNthCall(3, ERROR_ACCESS_DENIED, persistent);
    HGLOBAL h = win32::GlobalAlloc(GMEM_FIXED, 4);     // 1
    win32::SetLastError(0);                            // not counted
    // The handle of a fixed block is its own address, so locking returns the same value.
    EXPECT_EQ(win32::GlobalLock(h), h);                // 2
    EXPECT_FALSE(win32::PathRemoveFileSpecA(buffer));  // 3
    EXPECT_EQ(win32::GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_STREQ(buffer, "/x/y");
    // With a persistent fault the fourth call fails too, and GlobalFree then returns the handle
    // instead of null.
    const bool freed = win32::GlobalFree(h) == nullptr;  // 4
    EXPECT_EQ(freed, !persistent);
    // Frees the block past the injector, which would fail the call again and also count it as a
    // fifth.
    if (!freed) GlobalFree(h);
    // Failed calls count as well, so the total is 4 in both rounds.
    EXPECT_EQ(faults.TotalCalls(), 4);
  }
}

TEST(FaultInjectorTest, ShortWriteWritesThePrefixAndReportsIt) {
  TempDir dir;
  const std::string path = dir.File("out");
  FaultInjector faults;
  // Cuts the second WriteFile to 3 bytes. Only writes count towards the 2, so the CreateFileA
  // before them does not shift it.
  faults.ShortWrite(2, 3);
  HANDLE h = Create(path);
  DWORD written = 0;
  EXPECT_TRUE(win32::WriteFile(h, "first", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  EXPECT_FALSE(faults.Fired());
  // A short write still returns TRUE; the written count of 3 out of 6 is all that tells the
  // caller.
  EXPECT_TRUE(win32::WriteFile(h, "second", 6, &written, nullptr));
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(faults.Fired());
  EXPECT_TRUE(win32::WriteFile(h, "third", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  win32::CloseHandle(h);
  // The file holds "first", the "sec" of "second", then "third": 5 + 3 + 5 = 13 bytes, with no gap
  // where the rest was dropped.
  EXPECT_EQ(ReadFile(path),
            Bytes({'f', 'i', 'r', 's', 't', 's', 'e', 'c', 't', 'h', 'i', 'r', 'd'}));
}

TEST(FaultInjectorTest, PlatformIdIsReportedUntilTheInjectorGoes) {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  {
    FaultInjector faults;
    faults.SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
    ASSERT_TRUE(win32::GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, DWORD{VER_PLATFORM_WIN32_WINDOWS});
    EXPECT_EQ(info.dwMajorVersion, 6u) << "the rest is the real record";
    // The made-up platform id must not hide the call's own check of the size field.
    info.dwOSVersionInfoSize = 3;
    EXPECT_FALSE(win32::GetVersionExA(&info)) << "a bad size still fails";
    // Reporting another platform is not a fault, and neither is the genuine failure just above.
    EXPECT_FALSE(faults.Fired());
  }
  // Undoes the bad size from the block above, or this call would fail for that reason.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(win32::GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, DWORD{VER_PLATFORM_WIN32_NT});
}

TEST(FaultInjectorTest, DestructionRestoresEveryDefault) {
  {
    FaultInjector faults;
    faults.FailNthCall(1, ERROR_GEN_FAILURE, true);
    // While an injector lives, the table's entry for a faultable call is not the default. The two
    // last-error entries below stay as they were, which is why those calls are never counted.
    EXPECT_NE(win32::table().GlobalAlloc.load(), win32::Default_GlobalAlloc());
    EXPECT_EQ(win32::table().GetLastError.load(), win32::Default_GetLastError());
    EXPECT_EQ(win32::table().SetLastError.load(), win32::Default_SetLastError());
  }
  const win32::Table& t = win32::table();
// The call list expands this once per entry, so a call added to the list is checked here without a
// change to the test.
#define CHECK_DEFAULT(ret, name, params, args, failed) \
  EXPECT_EQ(t.name.load(), win32::Default_##name()) << #name;
  VAVEDAD_WIN32_CALLS(CHECK_DEFAULT)
#undef CHECK_DEFAULT
  HGLOBAL h = win32::GlobalAlloc(GMEM_FIXED, 4);
  // The fault was persistent, so a success here shows that it ended with the injector.
  EXPECT_NE(h, nullptr);
  win32::GlobalFree(h);
}

// A scratch directory that a death test's child also finds: on Windows the
// child is a fresh run of this program, so the path goes down through the
// environment.
class SharedDir {
 public:
  SharedDir() {
    const char* inherited = std::getenv(kVariable);
    // An empty value counts as unset. The parent finds none, makes the directory and publishes its
    // path; the child finds the path and borrows it.
    if (inherited && *inherited) {
      path_ = inherited;
      return;
    }
    own_ = std::make_unique<TempDir>();
    path_ = own_->path().string();
    SetVariable(path_.c_str());
  }
  ~SharedDir() {
    // Only the process that made the directory clears the variable, so that a later test in it
    // starts with a directory of its own.
    if (own_) SetVariable(nullptr);
  }
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  static constexpr const char* kVariable = "VAVEDAD_FAULT_TEST_DIR";
  // Null removes the variable; on Windows, putting an empty value does that.
  static void SetVariable(const char* value) {
#if defined(_WIN32)
    _putenv_s(kVariable, value ? value : "");
#else
    if (value) {
      ::setenv(kVariable, value, 1);
    } else {
      ::unsetenv(kVariable);
    }
#endif
  }
  // Null when the path was inherited, which marks the directory as borrowed.
  std::unique_ptr<TempDir> own_;
  std::string path_;
};

// The process ends right after the nth call has returned: its effect is
// there, the next call's is not.
TEST(FaultInjectorDeathTest, ExitsAfterTheNthCall) {
  // Made outside the death statement, so the path is in the environment before the child starts
  // and the parent can look at the files afterwards.
  SharedDir dir;
  const std::string first = dir.File("first"), second = dir.File("second");
  // GlobalAlloc is call 1 and the first Create is call 2, so the child leaves with code 7 before
  // any handle is closed. Reaching the exit with 0 would fail the test.
  EXPECT_EXIT(
      {
        FaultInjector faults;
        faults.ExitAfterNthCall(2, 7);
        HGLOBAL block = win32::GlobalAlloc(GMEM_FIXED, 4);
        HANDLE h = Create(first);
        win32::CloseHandle(h);
        HANDLE never = Create(second);
        win32::CloseHandle(never);
        win32::GlobalFree(block);
        std::exit(0);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_TRUE(testutil::Exists(first));
  EXPECT_FALSE(testutil::Exists(second));
}

// The fault and the exit fall on the same call. If a faulted call were not counted, the child
// would run on to the exit with 0 instead of leaving with 3.
TEST(FaultInjectorDeathTest, ExitCountsFaultedCallsToo) {
  EXPECT_EXIT(
      {
        FaultInjector faults;
        faults.FailCall(Call::GlobalAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
        faults.ExitAfterNthCall(1, 3);
        win32::GlobalAlloc(GMEM_FIXED, 4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

// Building a second injector while the first lives ends the process with a message containing
// "only one". Other tests therefore keep theirs in a scope or a loop body.
TEST(FaultInjectorDeathTest, OnlyOneMayExist) {
  EXPECT_DEATH(
      {
        FaultInjector a;
        FaultInjector b;
      },
      "only one");
}

// Calls from several threads are all counted, and a fault fires once.
TEST(FaultInjectorTest, ThreadsCallThroughOneInjector) {
  constexpr int kThreads = 8, kRounds = 200;
  FaultInjector faults;
  // The threads make 8 * 200 = 1600 allocations in all, so the 777th is sure to come, whichever
  // thread makes it.
  faults.FailCall(Call::GlobalAlloc, 777, ERROR_NOT_ENOUGH_MEMORY);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        HGLOBAL h = win32::GlobalAlloc(GMEM_FIXED, 8);
        if (!h) {
          // The last error belongs to the calling thread, so the thread whose call failed reads
          // the right code whatever the others are doing.
          if (win32::GetLastError() == ERROR_NOT_ENOUGH_MEMORY) ++failed;
          // Nothing was allocated, so this round makes no GlobalFree call, which accounts for the
          // 1 taken off the counts below.
          continue;
        }
        win32::GlobalFree(h);
      }
    });
  }
  // The totals are exact only once all threads have finished.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(faults.Calls(Call::GlobalAlloc), kThreads * kRounds);
  EXPECT_EQ(faults.Calls(Call::GlobalFree), kThreads * kRounds - 1);
  // 1600 allocations, the failed one included, and 1599 frees make 3199; the trace must hold as
  // many entries, so none was lost between threads.
  EXPECT_EQ(faults.TotalCalls(), 2 * kThreads * kRounds - 1);
  EXPECT_EQ(faults.Trace().size(), size_t{2 * kThreads * kRounds - 1});
}

}  // namespace
