// The Linux Win32 layer against the Windows behaviour it stands in for.
// Expected codes are those Windows documents. The Windows build runs the same
// tests against the system's own kernel32 and shlwapi (Wine's, in CI), which
// is how the layer and the real thing are shown to agree; the few cases that
// only the layer can be driven into are Linux-only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/held.h"
#include "support/test_util.h"
#include "win32/win32.h"

namespace {

using testutil::Bytes;
using testutil::ReadFile;
using testutil::TempDir;

// The code GlobalLock must leave for a movable block of no bytes: the handle is good, but there is
// no memory behind it to lock.
constexpr DWORD kErrorDiscarded = 157;
// A marker put into the last error before a call under test. It differs from the codes the tests
// expect, so a check can tell "the call left the code alone" (still 0xDEAD) from "the call set it
// to 0".
constexpr DWORD kUnset = 0xDEADu;

// The bytes depend only on the seed, so a failing run can be repeated exactly. The generator
// yields eight bytes at a time and the last word is cut to what remains: for n = 11 the first pass
// copies 8 bytes and the second 3. With n = 0 the loop does not run and the result is empty.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  Bytes bytes(n);
  for (size_t i = 0; i < n; i += 8) {
    const std::uint64_t word = gen();
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, n - i));
  }
  return bytes;
}

// The defaults ask for write access and share nothing, so a bare Create(path, disposition) is an
// exclusive writer. The disposition comes before the access here, unlike in CreateFileA. The
// caller owns the handle: the fixture's TearDown fails a test that leaves one open.
HANDLE Create(const std::string& path, DWORD disposition, DWORD access = GENERIC_WRITE,
              DWORD share = 0) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Both counts are snapshots and mean something only as a difference from an earlier one; the
// fixtures take one in SetUp and compare in TearDown.
size_t LiveBlocks() { return testutil::HeldNow().blocks; }
size_t OpenHandles() { return testutil::HeldNow().handles; }

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';

// The mask drops the file-type bits and keeps the permission, set-id and sticky bits, so a result
// compares directly with an octal mode such as 0640. A path that cannot be examined gives 0, which
// matches none of the modes the tests expect.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

// Wine's kernel32 departs from Windows in a few places, each noted where it
// is tested.
bool OnWine() {
#ifdef _WIN32
  // Wine's ntdll exports wine_get_version and Windows' own does not, which tells the two apart at
  // run time in one binary. GetModuleHandleA adds no reference to the module, so there is nothing
  // to release.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  // With a constant answer here, the tests can write their Wine exceptions as plain conditions
  // instead of preprocessor blocks.
  return false;
#endif
}

// create_directory returns false when the directory is already there, so that counts as a failure
// too. ASSERT_TRUE leaves only this helper, not the test that called it: the failure is recorded
// and the caller goes on.
void MakeDirectory(const std::string& path) {
  ASSERT_TRUE(std::filesystem::create_directory(path)) << path;
}

// `text` as a regular expression matching exactly itself.
std::string Literal(const std::string& text) {
  // The pattern finds each character with a meaning in a regular expression, and the replacement
  // puts a backslash before the matched text ($&). "a.b" becomes "a\.b", and a Windows separator
  // becomes two backslashes. Without this, a dot in a directory name would match any character and
  // a backslash would start an escape.
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// ---------------------------------------------------------------- memory

class GlobalMemoryTest : public ::testing::Test {
 protected:
  // Each test must free what it allocates: the count at the end has to equal the one taken here.
  // Comparing with a starting count, not with zero, keeps blocks that were held before the test
  // out of the result.
  void SetUp() override { live_ = LiveBlocks(); }
  void TearDown() override { EXPECT_EQ(LiveBlocks(), live_); }
  size_t live_ = 0;
};

// A fixed block's handle is the address of its memory, so locking changes nothing and hands the
// same value back, before and after an unlock.
TEST_F(GlobalMemoryTest, FixedBlockIsItsOwnPointer) {
  // The sizes take in the empty block and both sides of 1 MiB: one byte less, exactly that, and
  // three bytes more, which is no multiple of a word.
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
        // Nonzero bytes are counted and checked once, so a block that was not cleared gives one
        // failure instead of up to a million.
        size_t nonzero = 0;
        for (size_t i = 0; i < size; ++i) nonzero += p[i] != 0;
        EXPECT_EQ(nonzero, 0u) << size;
      }
      // Filling the whole block shows that all the bytes asked for can be written, and leaves it
      // dirty, so a later GPTR block that reuses this memory has to be cleared anew.
      std::memset(p, 0xA5, size);
      EXPECT_TRUE(GlobalUnlock(h)) << "a fixed block has no lock count";
      EXPECT_EQ(GlobalLock(h), h);
      EXPECT_EQ(GlobalFree(h), nullptr);
    }
  }
}

// GHND means movable and zeroed. The two locks below bring the count to 2 and must return the same
// pointer, and the unlocks then walk the count down to 0 and try to go past it.
TEST_F(GlobalMemoryTest, MovableBlockCountsItsLocks) {
  HGLOBAL h = GlobalAlloc(GHND, 64);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h) << "a movable handle is not the block's address";
  EXPECT_EQ(GlobalLock(h), p);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(GlobalSize(h), 64u);

  // GlobalUnlock returns FALSE both when the last lock is released and when it fails, so the last
  // error is what tells them apart: untouched while locks remain, NO_ERROR on reaching 0,
  // ERROR_NOT_LOCKED when there was nothing to release.
  SetLastError(kUnset);
  EXPECT_TRUE(GlobalUnlock(h));  // 2 -> 1
  EXPECT_EQ(GetLastError(), kUnset);
  EXPECT_FALSE(GlobalUnlock(h));  // 1 -> 0
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_FALSE(GlobalUnlock(h));  // not locked
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);

  // Freeing a locked block is allowed.
  ASSERT_NE(GlobalLock(h), nullptr);
  // The lock just taken is still outstanding here, so the count is 1 when the block is freed.
  EXPECT_EQ(GlobalFree(h), nullptr);
}

// Even rounds make fixed blocks, which add one value each because handle and pointer are the same.
// Odd rounds make movable ones, which add two. That is 50 + 2 * 50 = 150 different values; a
// handle equal to some block's address would make the set smaller.
TEST_F(GlobalMemoryTest, MovableHandlesAreDistinctFromEveryBlock) {
  std::vector<HGLOBAL> handles;
  std::set<void*> values;
  for (int i = 0; i < 100; ++i) {
    handles.push_back(GlobalAlloc(i % 2 ? GMEM_MOVEABLE : GMEM_FIXED, 32));
    ASSERT_NE(handles.back(), nullptr);
    values.insert(handles.back());
    void* p = GlobalLock(handles.back());
    if (i % 2) values.insert(p);
  }
  EXPECT_EQ(values.size(), 150u);
  // The blocks are freed only after the count, because a freed address could be given to a later
  // block and appear twice.
  for (HGLOBAL h : handles) EXPECT_EQ(GlobalFree(h), nullptr);
}

// This differs from a fixed block of no bytes, which still has an address that can be locked. Here
// the handle exists and can be freed, but a lock finds nothing to return.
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
  // The address of a local variable is readable memory that GlobalAlloc did not give out. Touching
  // it would not crash, so only a lookup among the known blocks can refuse it properly.
  int local = 0;
  // No GlobalAlloc follows these frees: a new block could take over one of the freed addresses and
  // make the old value valid again. The 2 MiB block is there so that a large allocation is tried
  // after its release as well as the small ones.
  HGLOBAL freedFixed = GlobalAlloc(GMEM_FIXED, 16);
  HGLOBAL freedMovable = GlobalAlloc(GMEM_MOVEABLE, 16);
  HGLOBAL freedLarge = GlobalAlloc(GMEM_FIXED, 2u << 20);
  ASSERT_EQ(GlobalFree(freedFixed), nullptr);
  ASSERT_EQ(GlobalFree(freedMovable), nullptr);
  ASSERT_EQ(GlobalFree(freedLarge), nullptr);
  const std::pair<const char*, HGLOBAL> values[] = {
      {"stack address", &local},
      {"small integer", reinterpret_cast<HGLOBAL>(0x1234)},
      {"invalid handle value", INVALID_HANDLE_VALUE},
      {"freed movable block", freedMovable},
#ifndef _WIN32
      // On Windows a freed fixed block's address is the heap's again, and
      // what locking it gives is not defined (Wine hands the address back).
      {"freed fixed block", freedFixed},
      {"freed large block", freedLarge},
#endif
  };
  for (const auto& [what, h] : values) {
    // The marker is set anew before each of the four calls. Otherwise the code left by the call
    // before would satisfy the next check even if that call set none.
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
    // GlobalFree reports success with null and failure by handing the handle back, the reverse of
    // what a null result means from GlobalLock or GlobalAlloc.
    EXPECT_EQ(GlobalFree(h), h) << what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
  }
  EXPECT_EQ(GlobalFree(nullptr), nullptr) << "freeing null does nothing";
}

// Each block is freed before the next is made, so at most one of these sizes is held at a time.
// The second size ends seven bytes past a round number, so its last byte is not on a word
// boundary.
TEST_F(GlobalMemoryTest, LargeBlocksAreZeroAndWholeWritable) {
  for (size_t size : {size_t{72000000}, size_t{288000000} + 7}) {
    for (UINT flags : {GMEM_FIXED, GPTR, GHND}) {
      HGLOBAL h = GlobalAlloc(flags, size);
      ASSERT_NE(h, nullptr) << size;
      EXPECT_EQ(GlobalSize(h), size);
      auto* p = static_cast<unsigned char*>(GlobalLock(h));
      ASSERT_NE(p, nullptr);
      if (flags & GMEM_ZEROINIT) {
        // Checking each byte would be slow, so the loop steps by 4093, a little less than a
        // 4096-byte page, and touches every such page at least once, at shifting offsets. For
        // 72,000,000 bytes that is 17,592 reads, the last at 71,999,963. The final byte is off
        // this stride and is checked separately.
        for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(p[size - 1], 0);
      }
      std::memset(p, 0x5A, size);
      EXPECT_EQ(p[size - 1], 0x5A);
      GlobalUnlock(h);
      EXPECT_EQ(GlobalFree(h), nullptr);
    }
  }
}

// The two sizes near SIZE_MAX are those where adding room for bookkeeping would overflow: SIZE_MAX
// + 1 is 0, and so is SIZE_MAX - 4096 + 4097. A wrapped sum would look like a small request and
// succeed, so these must fail before any such addition is relied on.
TEST_F(GlobalMemoryTest, ImpossibleSizesFailWithNotEnoughMemory) {
  for (UINT flags : {GMEM_FIXED, GHND}) {
    // 2^62 bytes, or 2 GiB with 32 bits: more than a 32-bit process can map.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 4096, size_t{1} << (sizeof(size_t) == 8 ? 62 : 31)}) {
      SetLastError(kUnset);
      EXPECT_EQ(GlobalAlloc(flags, size), nullptr) << size;
      EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
  }
}

// Eight threads allocate, lock, fill and free at once, with sizes from 16 to 515 bytes, fixed and
// movable in turn. Each thread fills its blocks with its own number, so a block given to two
// threads, or handed out again without being cleared, can show up as a nonzero first byte.
TEST_F(GlobalMemoryTest, ThreadsShareOneRegistry) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  // The threads only count their failures, and the one check comes after every thread has been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        HGLOBAL h = GlobalAlloc(i % 2 ? GHND : GPTR, 16 + i);
        auto* p = static_cast<unsigned char*>(GlobalLock(h));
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

// ---------------------------------------------------------------- last error

// Both codes are read while both threads live and between no other calls:
// on Windows, starting and joining a thread may set the caller's code.
TEST(LastErrorTest, EachThreadHasItsOwn) {
  // The counter forces the order. The other thread sets 222 and moves to 1; this thread then reads
  // its own code and moves to 2; the other reads again. So each thread reads its code after the
  // other has set one, and a code shared by both would show up in at least one of the readings.
  std::atomic<int> step{0};
  DWORD seenAtStart = kUnset, seenAfterOther = kUnset, mine = kUnset;
  std::thread other([&] {
    // A new thread starts with 0 and does not inherit the code of the thread that made it. This
    // must be read before the SetLastError that follows.
    seenAtStart = GetLastError();
    SetLastError(222);
    step = 1;
    while (step != 2) std::this_thread::yield();
    seenAfterOther = GetLastError();
  });
  SetLastError(111);
  while (step != 1) std::this_thread::yield();
  // The values are kept in variables and compared after the join, because the test framework's own
  // work could change the last error between the call and the check.
  mine = GetLastError();
  step = 2;
  other.join();
  EXPECT_EQ(seenAtStart, 0u);
  EXPECT_EQ(seenAfterOther, 222u);
  EXPECT_EQ(mine, 111u);
}

// ---------------------------------------------------------------- files

class FileTest : public ::testing::Test {
 protected:
  // The number of open handles must be the same after a test as before it, so each test closes
  // every handle it gets, including those from openings it expected to fail.
  void SetUp() override { open_ = OpenHandles(); }
  void TearDown() override { EXPECT_EQ(OpenHandles(), open_); }

  // The order of these members matters: path_ is built from dir_, and members are initialised in
  // the order of their declaration.
  TempDir dir_;
  std::string path_ = dir_.File("file.bin");
  size_t open_ = 0;
};

// Each row starts from a clean state: the file is removed, written again with "old" if the row
// says it existed, and then opened with the row's disposition. The row gives the handle's
// validity, the last error and what is left on disk.
TEST_F(FileTest, DispositionsCreateTruncateAndReport) {
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    DWORD disposition;
    bool existed;
    bool succeeds;
    // A row with 0 requires the call to set the code, since it held kUnset before. CREATE_ALWAYS
    // and OPEN_ALWAYS succeed on an existing file and still leave ERROR_ALREADY_EXISTS, which is
    // how a caller learns that the file was there.
    DWORD error;  // the last error after the call
    Bytes after;  // the file's bytes after the call; empty + !exists for none
    bool exists;
  } cases[] = {
      {CREATE_NEW, false, true, 0, {}, true},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, old, true},
      {CREATE_ALWAYS, false, true, 0, {}, true},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, {}, true},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, {}, false},
      {OPEN_EXISTING, true, true, 0, old, true},
      {OPEN_ALWAYS, false, true, 0, {}, true},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, old, true},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, {}, false},
      {TRUNCATE_EXISTING, true, true, 0, {}, true},
  };
  for (const Case& c : cases) {
    std::remove(path_.c_str());
    if (c.existed) testutil::WriteFile(path_, old);
    SetLastError(kUnset);
    HANDLE h = Create(path_, c.disposition);
    // The code is read at once, before the trace text is built and the checks run, since either
    // could change it.
    const DWORD error = GetLastError();
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) +
                 (c.existed ? ", existing" : ", new"));
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.succeeds);
    EXPECT_EQ(error, c.error);
    if (h != INVALID_HANDLE_VALUE) {
      // The handle shares nothing, so on Windows it must be closed before the file can be read
      // back below.
      EXPECT_TRUE(CloseHandle(h));
    }
    // An empty `after` stands for an empty file and for a missing one, so existence has to be
    // checked as well as the contents.
    EXPECT_EQ(testutil::Exists(path_), c.exists);
    EXPECT_EQ(ReadFile(path_), c.after);
  }
  SetLastError(kUnset);
  // The dispositions run from 1 to 5, so 9 is none of them. A bad argument is reported as such,
  // whether or not the file exists.
  EXPECT_EQ(Create(path_, 9), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A POSIX write may take fewer bytes than it was given, whereas the caller of WriteFile expects
// the full count. The 9 MiB buffer goes down in one call, and the short write after it lands
// behind it only if the file position moved by the whole amount.
TEST_F(FileTest, WriteFileWritesTheWholeBuffer) {
  const Bytes data = RandomBytes(9u << 20, 1);
  HANDLE h = Create(path_, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(WriteFile(h, "tail", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  // A write of nothing succeeds even with a null buffer, and must still set the count, which holds
  // 4 from the call before.
  EXPECT_TRUE(WriteFile(h, nullptr, 0, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(h));
  Bytes expected = data;
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(ReadFile(path_), expected);
}

TEST_F(FileTest, WriteThroughReadOnlyHandleIsDenied) {
  testutil::WriteFile(path_, std::string("keep"));
  HANDLE h = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A starting value other than 0 shows that the failing call clears the count itself.
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadFile(path_), Bytes({'k', 'e', 'e', 'p'}));
}

// Share mode 0 keeps every other opener out while the holder has the file,
// and a refused opener truncates nothing.
TEST_F(FileTest, NoSharingExcludesOtherOpenersAndKeepsTheirData) {
  // Create's defaults give this handle write access and share mode 0, which is what every opener
  // below runs into.
  HANDLE holder = Create(path_, CREATE_ALWAYS);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(holder, "held", 4, &written, nullptr));

  // The holder's share mode decides, whatever the newcomer offers: the third opener only reads and
  // would share both reading and writing, yet is refused. The first two would empty the file on
  // success, so the sharing check has to come before any truncation; the contents read after the
  // close prove it did.
  struct Opener {
    DWORD access, share, disposition;
  } openers[] = {
      {GENERIC_WRITE, 0, CREATE_ALWAYS},
      {GENERIC_WRITE, 0, TRUNCATE_EXISTING},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING},
      {GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_ALWAYS},
  };
  for (const Opener& o : openers) {
    SetLastError(kUnset);
    EXPECT_EQ(Create(path_, o.disposition, o.access, o.share), INVALID_HANDLE_VALUE)
        << o.disposition;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  // Calls that take a path and not a handle are bound by the same hold: deleting, moving, and
  // copying from the file each need an access the holder does not share.
  const std::string copy = dir_.File("copy.bin"), moved = dir_.File("moved.bin");
  EXPECT_FALSE(DeleteFileA(path_.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileA(path_.c_str(), moved.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(CopyFileA(path_.c_str(), copy.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  // The refusals must not disturb the holder: its position is still 4, so the extra byte makes
  // "held!". The directory listing below shows that neither the copy nor the move left a file
  // behind.
  ASSERT_TRUE(WriteFile(holder, "!", 1, &written, nullptr));
  EXPECT_TRUE(CloseHandle(holder));
  EXPECT_EQ(ReadFile(path_), Bytes({'h', 'e', 'l', 'd', '!'}));
  EXPECT_EQ(dir_.List(), std::set<std::string>{"file.bin"});

  HANDLE next = Create(path_, CREATE_ALWAYS);
  EXPECT_NE(next, INVALID_HANDLE_VALUE) << "free again once the holder closes";
  CloseHandle(next);
}

// Two readers that both share reading are compatible, and each gets its own handle although the
// file is the same.
TEST_F(FileTest, SharingOpenersMayHoldTheFileTogether) {
  testutil::WriteFile(path_, std::string("both"));
  HANDLE a = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  HANDLE b = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(a, INVALID_HANDLE_VALUE);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_NE(a, b);
  SetLastError(kUnset);
  // This opener conflicts both ways: it wants to write, which the readers do not share, and it
  // shares nothing, although they are reading. CREATE_ALWAYS would also have emptied the file,
  // hence the check of the contents at the end.
  EXPECT_EQ(Create(path_, CREATE_ALWAYS), INVALID_HANDLE_VALUE) << "no sharing is refused";
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(ReadFile(path_), Bytes({'b', 'o', 't', 'h'}));
}

// A file open without FILE_SHARE_DELETE, reading and sharing as a reader
// does, can be neither deleted nor moved until it is closed.
TEST_F(FileTest, SharingOpenersKeepTheFileInPlace) {
  const std::string moved = dir_.File("moved.bin");
  testutil::WriteFile(path_, std::string("held"));
  // Sharing writes as well makes no difference here, since deleting and renaming need
  // FILE_SHARE_DELETE, which neither mode has.
  for (DWORD share : {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE}) {
    SCOPED_TRACE("share mode " + std::to_string(share));
    HANDLE reader = Create(path_, OPEN_EXISTING, GENERIC_READ, share);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    SetLastError(kUnset);
    EXPECT_FALSE(DeleteFileA(path_.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    SetLastError(kUnset);
    EXPECT_FALSE(MoveFileA(path_.c_str(), moved.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(CloseHandle(reader));
    // Checked after each round, so that the second share mode starts from the same file under the
    // same name.
    EXPECT_EQ(dir_.List(), std::set<std::string>{"file.bin"});
    EXPECT_EQ(ReadFile(path_), Bytes({'h', 'e', 'l', 'd'}));
  }
  EXPECT_TRUE(MoveFileA(path_.c_str(), moved.c_str())) << "free once closed";
  EXPECT_TRUE(DeleteFileA(moved.c_str()));
}

#ifndef _WIN32
// The layer's holds are flocks, so they bind other processes too: a child
// holding the file keeps this process from moving it.
TEST_F(FileTest, HoldsBindOtherProcesses) {
  testutil::WriteFile(path_, std::string("held"));
  // Two pipes order the two processes: over `ready` the child says that it has tried to open the
  // file, over `done` the parent says that the child may leave. The hold therefore lasts for all
  // of the parent's attempts.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  // The child ends with _exit and never returns into the test. Otherwise it would run the
  // fixture's teardown and the rest of the tests a second time, beside the parent.
  if (child == 0) {
    // The file is opened after the fork, not before. A flock belongs to the open file description,
    // which a fork shares, so a handle inherited by the child would not be a hold of another
    // process.
    HANDLE reader = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
    // A failed check in the child would be lost with its process, so the outcome goes to the
    // parent as one letter, which the parent checks.
    char c = reader != INVALID_HANDLE_VALUE ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // This read blocks until the child has written, so none of the calls below can run before the
  // file is held.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  SetLastError(kUnset);
  EXPECT_FALSE(MoveFileA(path_.c_str(), dir_.File("moved.bin").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileA(path_.c_str()));
  EXPECT_EQ(Create(path_, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  (void)!::write(done[1], "x", 1);
  // Once waitpid has returned, the kernel has closed the child's descriptors and dropped its hold.
  // The DeleteFileA at the end relies on that; without the wait it could still find the file held.
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(ReadFile(path_), Bytes({'h', 'e', 'l', 'd'}));
  EXPECT_TRUE(DeleteFileA(path_.c_str())) << "free once the child is gone";
}

// A file made by CREATE_NEW is held from the moment its name appears: many
// threads making, moving and deleting the same name never move or delete
// one that an opener holds.
TEST_F(FileTest, NewFilesAreHeldFromTheMomentTheyAppear) {
  // One thread keeps moving path_ away and deleting it while this one creates it again and again.
  // Two counts come out of it: `stolen` for all successful moves and `lost` for those that took a
  // file from under its open handle.
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> stolen{0};
  std::thread thief([&] {
    const std::string away = dir_.File("away.bin");
    while (!stop) {
      // A success here is not an error in itself. Between CloseHandle and DeleteFileA in the main
      // loop the file is free, and a move in that gap is allowed.
      if (MoveFileA(path_.c_str(), away.c_str())) ++stolen;
      DeleteFileA(away.c_str());
    }
  });
  int created = 0, lost = 0;
  for (int i = 0; i < kRounds; ++i) {
    HANDLE h = Create(path_, CREATE_NEW, GENERIC_WRITE, FILE_SHARE_READ);
    // The name can still be there from the round before, for instance when the other thread held
    // the file just as this one tried to delete it. CREATE_NEW then fails, and the round is
    // skipped.
    if (h == INVALID_HANDLE_VALUE) continue;
    ++created;
    // While held, the name is ours.
    struct stat st;
    // stat opens nothing and takes no hold, so it cannot be refused and does not disturb the race.
    // If the name is missing while the handle is open, a held file was moved.
    if (::stat(path_.c_str(), &st) != 0) ++lost;
    CloseHandle(h);
    DeleteFileA(path_.c_str());
  }
  stop = true;
  thief.join();
  // If every CREATE_NEW had failed, the check of `lost` would pass without having tested anything.
  EXPECT_GT(created, 0);
  EXPECT_EQ(lost, 0) << stolen << " moved in all";
}
#endif  // _WIN32

// Windows hands a closed handle's value out again at once, so a stale
// handle is refused only by the layer, which never reuses one.
TEST_F(FileTest, HandlesAreTrackedAndNeverReusedWhileOpen) {
  HANDLE first = Create(path_, CREATE_ALWAYS);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
#ifndef _WIN32
  EXPECT_EQ(OpenHandles(), open_ + 1);
#endif
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(OpenHandles(), open_);
  // A second handle to the same file is open while the stale one is tried. If the stale value led
  // to the new handle, the write below would reach the file, and the check for an empty file at
  // the end would fail.
  HANDLE second = Create(path_, OPEN_EXISTING);

  int local = 0;
  // None of these values came from a successful open: null, the failure value, the address of a
  // local variable and a small number. On Linux the closed handle joins them, as its value must
  // not have been given out again.
  std::vector<HANDLE> bad_handles = {HANDLE{nullptr}, INVALID_HANDLE_VALUE, HANDLE{&local},
                                     reinterpret_cast<HANDLE>(0x1234)};
#ifndef _WIN32
  EXPECT_NE(second, first);
  bad_handles.push_back(first);
#endif
  for (HANDLE bad : bad_handles) {
    // The count starts at 99, so the check for 0 shows that a refused write still sets it.
    DWORD written = 99;
    SetLastError(kUnset);
    EXPECT_FALSE(WriteFile(bad, "x", 1, &written, nullptr)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << bad;
    EXPECT_EQ(written, 0u) << bad;
    SetLastError(kUnset);
    // INVALID_HANDLE_VALUE is the process's own pseudo handle, whose closing
    // has no effect and succeeds.
    if (bad == INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(bad));
      EXPECT_EQ(GetLastError(), kUnset);
      continue;
    }
    EXPECT_FALSE(CloseHandle(bad)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << bad;
  }
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(ReadFile(path_).empty()) << "the closed handle wrote nothing";
}

// The code each failing path gives, through every call that takes a path.
TEST_F(FileTest, PathErrorsMapToWin32Codes) {
  // The rule behind the table is that ERROR_FILE_NOT_FOUND means only the last component is
  // missing, while ERROR_PATH_NOT_FOUND means the directory leading to it is missing or is no
  // directory. A directory used as a file gives ERROR_ACCESS_DENIED.
  const std::string file = dir_.File("exists");
  const std::string subdir = dir_.File("subdir");
  testutil::WriteFile(file, std::string("x"));
  MakeDirectory(subdir);
  const std::string missing = dir_.File("missing");
  const std::string inMissingDir = dir_.File("nodir/file");
  // The directory part of this path names a plain file. Linux has an error of its own for that,
  // ENOTDIR, which must come out as the same code as a missing directory.
  const std::string throughFile = file + "/file";
  // Usual file systems limit one component to 255 characters, so 300 is too long whatever the
  // length of the directory before it.
  const std::string tooLong = dir_.File(std::string(300, 'n'));
  const std::string target = dir_.File("target");

  auto create = [](const std::string& p, DWORD access, DWORD disposition) {
    // The path and the flags are captured by value because the returned function outlives the
    // arguments, one of which is a temporary made from "". The other rows capture by reference, as
    // their strings live as long as the table.
    return [=] {
      HANDLE h = Create(p, disposition, access);
      // An unexpected success is closed again, so it fails its own check without also failing the
      // handle count. When the open fails, no call comes between it and the caller's GetLastError.
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      return h != INVALID_HANDLE_VALUE;
    };
  };
  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  } cases[] = {
      {"open missing file", create(missing, GENERIC_READ, OPEN_EXISTING), ERROR_FILE_NOT_FOUND},
      {"open in missing dir", create(inMissingDir, GENERIC_READ, OPEN_EXISTING),
       ERROR_PATH_NOT_FOUND},
      {"create in missing dir", create(inMissingDir, GENERIC_WRITE, CREATE_ALWAYS),
       ERROR_PATH_NOT_FOUND},
      {"create through a file", create(throughFile, GENERIC_WRITE, CREATE_ALWAYS),
       ERROR_PATH_NOT_FOUND},
      {"open a directory", create(subdir, GENERIC_READ, OPEN_EXISTING), ERROR_ACCESS_DENIED},
      {"create over a directory", create(subdir, GENERIC_WRITE, CREATE_ALWAYS),
       ERROR_ACCESS_DENIED},
      {"create with a name too long", create(tooLong, GENERIC_WRITE, CREATE_ALWAYS),
       ERROR_FILENAME_EXCED_RANGE},
      {"open an empty name", create("", GENERIC_READ, OPEN_EXISTING), ERROR_PATH_NOT_FOUND},
      {"delete missing file", [&] { return DeleteFileA(missing.c_str()) != 0; },
       ERROR_FILE_NOT_FOUND},
      {"delete in missing dir", [&] { return DeleteFileA(inMissingDir.c_str()) != 0; },
       ERROR_PATH_NOT_FOUND},
      {"delete a directory", [&] { return DeleteFileA(subdir.c_str()) != 0; },
       ERROR_ACCESS_DENIED},
      {"move missing file", [&] { return MoveFileA(missing.c_str(), target.c_str()) != 0; },
       ERROR_FILE_NOT_FOUND},
      {"move from missing dir",
       [&] { return MoveFileA(inMissingDir.c_str(), target.c_str()) != 0; },
       ERROR_PATH_NOT_FOUND},
      {"move into missing dir",
       [&] { return MoveFileA(file.c_str(), inMissingDir.c_str()) != 0; },
       ERROR_PATH_NOT_FOUND},
      {"copy missing file",
       [&] { return CopyFileA(missing.c_str(), target.c_str(), TRUE) != 0; },
       ERROR_FILE_NOT_FOUND},
      {"copy from missing dir",
       [&] { return CopyFileA(inMissingDir.c_str(), target.c_str(), TRUE) != 0; },
       ERROR_PATH_NOT_FOUND},
      {"copy into missing dir",
       [&] { return CopyFileA(file.c_str(), inMissingDir.c_str(), TRUE) != 0; },
       ERROR_PATH_NOT_FOUND},
      {"copy a directory", [&] { return CopyFileA(subdir.c_str(), target.c_str(), TRUE) != 0; },
       ERROR_ACCESS_DENIED},
      {"copy over a directory",
       [&] { return CopyFileA(file.c_str(), subdir.c_str(), FALSE) != 0; },
       ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SetLastError(kUnset);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // This covers the calls that could have made something before failing: no "target" from the
  // refused moves and copies, and no file under the other names.
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"exists", "subdir"})) << "nothing made";
  EXPECT_EQ(ReadFile(file), Bytes({'x'}));
}

// The read-only attribute; on Linux, a file without write permission.
void SetReadOnly(const std::string& path, bool readOnly) {
#ifdef _WIN32
  // Setting FILE_ATTRIBUTE_NORMAL clears the read-only attribute together with the others. As in
  // MakeDirectory, a failed assertion leaves only this helper.
  ASSERT_TRUE(SetFileAttributesA(path.c_str(),
                                 readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
#else
  // The whole mode is replaced, so a mode set earlier is not restored when the file is made
  // writable again.
  ASSERT_EQ(::chmod(path.c_str(), readOnly ? 0444 : 0644), 0);
#endif
}

// Whether `path` opens for writing (and closes again).
bool Opens(const std::string& path, DWORD disposition) {
  // On failure nothing runs after Create, so the caller can still read its last error. On success
  // the disposition has had its effect: CREATE_ALWAYS or TRUNCATE_EXISTING has emptied the file.
  HANDLE h = Create(path, disposition);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// A read-only file can be read, copied and moved, but neither written,
// replaced nor deleted, whoever the caller is.
TEST_F(FileTest, ReadOnlyFilesMoveButAreNeitherReplacedNorDeleted) {
  const std::string source = dir_.File("source.bin"), moved = dir_.File("moved.bin");
  testutil::WriteFile(path_, std::string("fixed"));
  testutil::WriteFile(source, std::string("data"));
  // From here the file's mode is 0444 on Linux. Unix permissions alone would not give the results
  // below: root may write such a file, and deleting one needs write permission only on its
  // directory. The layer has to look at the mode itself.
  SetReadOnly(path_, true);

  // Wine leaves the write checks to the file's Unix permissions, which root
  // passes; it checks deletion itself.
  struct Case {
    const char* what;
    std::function<bool()> call;
    bool wine_refuses_for_root;
  } refused[] = {
      {"create always", [&] { return Opens(path_, CREATE_ALWAYS); }, false},
      {"truncate", [&] { return Opens(path_, TRUNCATE_EXISTING); }, false},
      {"open for writing", [&] { return Opens(path_, OPEN_EXISTING); }, false},
      {"copy over it", [&] { return CopyFileA(source.c_str(), path_.c_str(), FALSE) != 0; },
       false},
      {"delete", [&] { return DeleteFileA(path_.c_str()) != 0; }, true},
  };
  for (const Case& c : refused) {
    if (OnWine() && !c.wine_refuses_for_root) continue;
    SetLastError(kUnset);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    // Checked after every attempt, because three of these calls would empty or overwrite the file
    // before their failure could be noticed in any other way.
    EXPECT_EQ(ReadFile(path_), Bytes({'f', 'i', 'x', 'e', 'd'})) << c.what;
  }

  HANDLE reader = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  // A rename changes the directory entry and not the file, so the read-only state does not prevent
  // it. It travels with the file, as the refused deletion under the new name shows.
  EXPECT_TRUE(MoveFileA(path_.c_str(), moved.c_str()));
  EXPECT_FALSE(DeleteFileA(moved.c_str())) << "still read-only under its new name";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetReadOnly(moved, false);
  EXPECT_TRUE(DeleteFileA(moved.c_str()));
  EXPECT_EQ(dir_.List(), std::set<std::string>{"source.bin"});
}

#ifndef _WIN32
// A place the caller may not write: a read-only directory, or, for root
// (who passes permission checks), an immutable file.
TEST_F(FileTest, ForbiddenWritesAreAccessDenied) {
  // Linux gives different errors for the two places: EACCES for creating a file in a directory
  // with mode 0555, and EPERM for opening or deleting an immutable file. Both must become
  // ERROR_ACCESS_DENIED.
  std::string forbidden;
  if (::geteuid() != 0) {
    const std::string locked = dir_.File("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    forbidden = locked + "/new.bin";
  } else {
    forbidden = dir_.File("immutable.bin");
    testutil::WriteFile(forbidden, std::string("fixed"));
    const int fd = ::open(forbidden.c_str(), O_RDONLY);
    int flags = 0;
    // The conditions run in order and stop at the first failure: open the file, read its flags,
    // add the immutable bit, write the flags back. The comma adds the bit only after the old flags
    // have been read, so the others are kept.
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    // Setting the bit needs a privilege that a container's root may lack, and a file system that
    // supports it. Without both there is nothing to test.
    if (!set) GTEST_SKIP() << "running as root where no file can be made immutable";
  }
  SetLastError(kUnset);
  EXPECT_EQ(Create(forbidden, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const std::string source = dir_.File("source.bin");
  testutil::WriteFile(source, std::string("data"));
  EXPECT_FALSE(CopyFileA(source.c_str(), forbidden.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Deletion is tried only on the immutable file. In the other case the forbidden name was never
  // created, so there is nothing to delete.
  if (::geteuid() == 0) {
    EXPECT_FALSE(DeleteFileA(forbidden.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(forbidden), Bytes({'f', 'i', 'x', 'e', 'd'}));
    const int fd = ::open(forbidden.c_str(), O_RDONLY);
    int flags = 0;
    ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    // The bit must be cleared again, since not even root can delete the file, and so the temporary
    // directory, while it is set.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
  }
}

// Whether `call` returns within `seconds`, tried in a child process, so
// that a call that never returns fails the test instead of hanging it.
bool ReturnsWithin(int seconds, const std::function<void()>& call) {
  // In the child, alarm sets a timer whose signal ends the process by default. A call that returns
  // in time reaches _exit(0), and a late one dies by the signal, so WIFEXITED is false. A failed
  // fork also gives false. Whatever the call does to files is real and remains for the caller to
  // clear up.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(static_cast<unsigned>(seconds));
    call();
    ::_exit(0);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A link to nowhere: the openers that create files create the one it names,
// as Windows does, and leave the link; where that cannot be, they fail with
// a clear error. Each returns (it once went round for ever).
TEST_F(FileTest, LinksToNowhereCreateTheFileTheyName) {
  const std::string link = dir_.File("link"), named = dir_.File("named");
  for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS}) {
    SCOPED_TRACE("disposition " + std::to_string(disposition));
    std::remove(named.c_str());
    std::remove(link.c_str());
    // The link's text is relative and is resolved from the link's own directory, so it names the
    // same file as `named`.
    ASSERT_EQ(::symlink("named", link.c_str()), 0);
    ASSERT_TRUE(ReturnsWithin(10, [&] { CloseHandle(Create(link, disposition)); }));
    // The trial in the child has created the named file. It is removed so that the call below
    // meets a link to nowhere again; otherwise it would find a file and report
    // ERROR_ALREADY_EXISTS.
    std::remove(named.c_str());

    SetLastError(kUnset);
    HANDLE h = Create(link, disposition);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "nothing was there";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    // The bytes are read under the target's name, which shows that the data went there, and the
    // link must still be a link and not have been replaced by a new file.
    EXPECT_EQ(ReadFile(named), Bytes({'n', 'e', 'w'}));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }

  // In both rows the link itself is named "loop". The first points into a directory that does not
  // exist; the second points at its own name, which Linux reports as ELOOP after following too
  // many links.
  struct Case {
    const char* what;
    const char* to;
    DWORD error;
  } cases[] = {
      {"into a missing directory", "missing/named", ERROR_PATH_NOT_FOUND},
      {"to itself", "loop", ERROR_CANT_RESOLVE_FILENAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string loop = dir_.File("loop");
    std::remove(loop.c_str());
    ASSERT_EQ(::symlink(c.to, loop.c_str()), 0);
    // The expected result is INVALID_HANDLE_VALUE, which CloseHandle accepts without effect, so
    // the child needs no check before closing.
    ASSERT_TRUE(ReturnsWithin(10, [&] { CloseHandle(Create(loop, CREATE_ALWAYS)); }));
    SetLastError(kUnset);
    EXPECT_EQ(Create(loop, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    std::remove(loop.c_str());
  }
}

#endif  // _WIN32

// ---------------------------------------------------------------- moves

TEST_F(FileTest, MoveRenamesAndNeverOverwrites) {
  // The POSIX rename replaces an existing target silently, while MoveFileA must refuse. The
  // contents of both files are read after the refusal to show that neither changed.
  const std::string from = dir_.File("from"), to = dir_.File("to");
  testutil::WriteFile(from, std::string("moving"));
  testutil::WriteFile(to, std::string("standing"));
  SetLastError(kUnset);
  EXPECT_FALSE(MoveFileA(from.c_str(), to.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(to), Bytes({'s', 't', 'a', 'n', 'd', 'i', 'n', 'g'}));
  EXPECT_EQ(ReadFile(from), Bytes({'m', 'o', 'v', 'i', 'n', 'g'}));

  const std::string free = dir_.File("free");
  EXPECT_TRUE(MoveFileA(from.c_str(), free.c_str()));
  EXPECT_FALSE(testutil::Exists(from));
  EXPECT_EQ(ReadFile(free), Bytes({'m', 'o', 'v', 'i', 'n', 'g'}));
  // Here the target exists, but it is the source itself, so it does not count as being in the way
  // and the move succeeds without doing anything.
  EXPECT_TRUE(MoveFileA(free.c_str(), free.c_str())) << "onto its own name";
  EXPECT_EQ(ReadFile(free), Bytes({'m', 'o', 'v', 'i', 'n', 'g'}));

  // A directory moves too, and is not merged into an existing one.
  const std::string d1 = dir_.File("d1"), d2 = dir_.File("d2");
  MakeDirectory(d1);
  MakeDirectory(d2);
  // Both directories are empty, the case in which a plain POSIX rename would put one in the
  // other's place.
  EXPECT_FALSE(MoveFileA(d1.c_str(), d2.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileA(d1.c_str(), dir_.File("d3").c_str()));
}

#ifndef _WIN32
// A file system other than the test directory's, if the machine has one.
std::string OtherDeviceDir(const std::string& than) {
  // Two paths are on different file systems when their st_dev values differ. The first candidate
  // that can be examined, differs and is writable is taken; an empty result means there is none,
  // and the caller skips its test.
  struct stat a, b;
  if (::stat(than.c_str(), &a) != 0) return "";
  for (const char* candidate : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
    if (::stat(candidate, &b) == 0 && b.st_dev != a.st_dev && ::access(candidate, W_OK) == 0)
      return candidate;
  }
  return "";
}

TEST_F(FileTest, MoveAcrossFileSystemsCopiesThenRemoves) {
  const std::string other = OtherDeviceDir(dir_.path().string());
  if (other.empty()) GTEST_SKIP() << "no second writable file system";
  const std::string from = dir_.File("from");
  // The target lies outside the temporary directory, so nothing removes it automatically and the
  // test has to. The process number keeps runs at the same time from using one name.
  const std::string to = other + "/vavedad-move-" + std::to_string(::getpid());
  const Bytes data = RandomBytes(3u << 20, 2);
  testutil::WriteFile(from, data);
  // The mode 0640 differs from the 0644 a new file gets under the common umask of 022, so finding
  // it on the target shows that the mode was carried over.
  ASSERT_EQ(::chmod(from.c_str(), 0640), 0);

  // A rename cannot cross file systems, so the move becomes a copy and a delete. The refusal to
  // overwrite has to hold on that path as well, and with the same code as on the ordinary one.
  testutil::WriteFile(to, std::string("standing"));
  EXPECT_FALSE(MoveFileA(from.c_str(), to.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(to), Bytes({'s', 't', 'a', 'n', 'd', 'i', 'n', 'g'}));
  EXPECT_EQ(ReadFile(from), data);
  std::remove(to.c_str());

  EXPECT_TRUE(MoveFileA(from.c_str(), to.c_str()));
  EXPECT_FALSE(testutil::Exists(from));
  EXPECT_EQ(ReadFile(to), data);
  EXPECT_EQ(ModeOf(to), 0640u);
  std::remove(to.c_str());
}

#endif  // _WIN32

// ---------------------------------------------------------------- copies

TEST_F(FileTest, CopyKeepsBytesAndPermissionsAndHonoursFailIfExists) {
  const std::string from = dir_.File("from"), to = dir_.File("to");
  // The size is 11 bytes more than 5 MiB, so a copy working in blocks has to handle a short last
  // one.
  const Bytes data = RandomBytes((5u << 20) + 11, 3);
  testutil::WriteFile(from, data);
#ifdef _WIN32
  EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), TRUE));
#else
  // 0666 survives only if the copy sets the mode itself, past the umask.
  ASSERT_EQ(::chmod(from.c_str(), 0666), 0);
  // With this mask a file created with mode 0666 comes out as 0644. The mask belongs to the whole
  // process and is put back straight after the copy.
  const mode_t oldMask = ::umask(022);
  EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), TRUE));
  ::umask(oldMask);
  EXPECT_EQ(ModeOf(to), 0666u);
#endif
  EXPECT_EQ(ReadFile(to), data);

  testutil::WriteFile(to, std::string("standing"));
  SetLastError(kUnset);
  EXPECT_FALSE(CopyFileA(from.c_str(), to.c_str(), TRUE));
  // A refused copy gives ERROR_FILE_EXISTS, while a refused move gives ERROR_ALREADY_EXISTS. The
  // two codes are easily confused.
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(to), Bytes({'s', 't', 'a', 'n', 'd', 'i', 'n', 'g'}));

  EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE));
  EXPECT_EQ(ReadFile(to), data);

  const std::string empty = dir_.File("empty"), emptyCopy = dir_.File("empty-copy");
  testutil::WriteFile(empty, std::string());
  EXPECT_TRUE(CopyFileA(empty.c_str(), emptyCopy.c_str(), TRUE));
  // An empty copy and a missing one could both read as no bytes, so existence is checked first.
  EXPECT_TRUE(testutil::Exists(emptyCopy));
  EXPECT_TRUE(ReadFile(emptyCopy).empty());
}

// Opening the destination for replacement would empty the file before its bytes had been read, so
// the clash must be found before anything is truncated.
TEST_F(FileTest, CopyOntoItselfIsRefusedAndHarmsNothing) {
  testutil::WriteFile(path_, std::string("self"));
  SetLastError(kUnset);
  EXPECT_FALSE(CopyFileA(path_.c_str(), path_.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadFile(path_), Bytes({'s', 'e', 'l', 'f'}));
  // A hard link is a second name for the same file. Comparing the two paths as text would not
  // notice this, but the copy must still be refused and the data kept.
  const std::string alias = dir_.File("alias");
  std::filesystem::create_hard_link(path_, alias);
  EXPECT_FALSE(CopyFileA(path_.c_str(), alias.c_str(), FALSE));
  EXPECT_EQ(ReadFile(path_), Bytes({'s', 'e', 'l', 'f'}));
}

#ifndef _WIN32
// A copy cut short by the file-size limit: the destination it created is
// removed; one that was there before is not.
TEST_F(FileTest, FailedCopyRemovesOnlyTheDestinationItCreated) {
  const std::string from = dir_.File("from"), to = dir_.File("to");
  // The source is written before the limit is set, as its 1 MiB would not fit under it.
  testutil::WriteFile(from, RandomBytes(1u << 20, 4));
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // A write past the limit also raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error instead, and that is the failure the copy has to
  // handle.
  struct sigaction ignore = {}, oldAction;
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &oldAction);
  struct rlimit small = old;
  // Only the soft limit is lowered. An ordinary process may raise it again up to the hard limit,
  // which is why the old value can be restored. At 64 KiB, the copy fails after a sixteenth of the
  // source.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  SetLastError(kUnset);
  // The results are kept in variables and checked only after the limit has been lifted, since it
  // applies to every file this process writes, a log of the test output included.
  const BOOL created = CopyFileA(from.c_str(), to.c_str(), TRUE);
  const DWORD createdError = GetLastError();
  const bool leftCreated = testutil::Exists(to);

  testutil::WriteFile(to, std::string("before"));
  const BOOL replaced = CopyFileA(from.c_str(), to.c_str(), FALSE);
  const DWORD replacedError = GetLastError();

  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &oldAction, nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(createdError, ERROR_DISK_FULL);
  EXPECT_FALSE(leftCreated) << "the partial copy is gone";
  EXPECT_FALSE(replaced);
  EXPECT_EQ(replacedError, ERROR_DISK_FULL);
  // Only the file's presence is required: the copy had begun to replace it, so its earlier bytes
  // are not expected to be there.
  EXPECT_TRUE(testutil::Exists(to)) << "a destination that was there is not removed";
  EXPECT_EQ(ReadFile(from).size(), 1u << 20);
}

// Only a regular file is copied: a device or a FIFO is refused as a
// directory is, before anything is made (a copy of /dev/zero once ran until
// the disk was full; here a file-size limit stops such a copy short).
TEST_F(FileTest, CopyRefusesWhatIsNoRegularFile) {
  // Neither source has an end that a copy could reach: /dev/zero supplies bytes for ever, and
  // opening a FIFO to read normally waits for a writer. They have to be recognised by their type
  // before any bytes are read.
  const std::string fifo = dir_.File("fifo"), to = dir_.File("to");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore = {}, oldAction;
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &oldAction);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<std::pair<std::string, DWORD>> results;
  for (const std::string& from : {std::string("/dev/zero"), fifo}) {
    SetLastError(kUnset);
    const BOOL copied = CopyFileA(from.c_str(), to.c_str(), TRUE);
    // An unexpected success is recorded as 0, which fails the comparison below. The target is
    // removed after each round so that the second copy is not refused merely because a file
    // exists.
    results.emplace_back(from, copied ? 0 : GetLastError());
    std::remove(to.c_str());
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &oldAction, nullptr);
  for (const auto& [from, error] : results) EXPECT_EQ(error, ERROR_ACCESS_DENIED) << from;
  EXPECT_EQ(dir_.List(), std::set<std::string>{"fifo"});
}

#endif  // _WIN32

// ---------------------------------------------------------------- reads, flushes, types

TEST_F(FileTest, ReadFileReadsToTheEndAndNoFurther) {
  // The file has 3,145,733 bytes. The first read takes 1,048,576 of them; the second asks for
  // 2,097,257 and gets the 2,097,157 that are left. A request beyond the end is therefore a
  // success with a smaller count.
  const Bytes data = RandomBytes((3u << 20) + 5, 7);
  testutil::WriteFile(path_, data);
  HANDLE h = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Bytes got(data.size() + 100);
  DWORD first = 0, rest = 0, end = 99;
  // The leading :: selects the Win32 function. Without it the name would mean testutil's ReadFile,
  // which takes a path and is used to read files back throughout these tests.
  EXPECT_TRUE(::ReadFile(h, got.data(), 1u << 20, &first, nullptr));
  EXPECT_EQ(first, 1u << 20);
  EXPECT_TRUE(::ReadFile(h, got.data() + first, static_cast<DWORD>(got.size() - first), &rest,
                       nullptr));
  EXPECT_EQ(first + rest, data.size()) << "all that is left, and no more";
  got.resize(first + rest);
  EXPECT_EQ(got, data);
  // Reading at the end of a file is no error: the call succeeds with a count of 0, which is how a
  // reading loop knows to stop.
  EXPECT_TRUE(::ReadFile(h, got.data(), 10, &end, nullptr));
  EXPECT_EQ(end, 0u) << "at the end";
  EXPECT_TRUE(CloseHandle(h));

  char byte = 0;
  DWORD read = 99;
  HANDLE writer = Create(path_, OPEN_EXISTING, GENERIC_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  SetLastError(kUnset);
  // The write handle of this file was given no read access, so the read is refused although the
  // file has data. The count goes from 99 to 0.
  EXPECT_FALSE(::ReadFile(writer, &byte, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(CloseHandle(writer));
  SetLastError(kUnset);
  EXPECT_FALSE(::ReadFile(reinterpret_cast<HANDLE>(0x1234), &byte, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// On Linux fsync also works on a descriptor opened only for reading, so the refusal for the reader
// has to come from the access recorded for the handle and not from the system call.
TEST_F(FileTest, FlushFileBuffersNeedsWriteAccess) {
  HANDLE writer = Create(path_, CREATE_ALWAYS);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "data", 4, &written, nullptr));
  EXPECT_TRUE(FlushFileBuffers(writer));
  EXPECT_TRUE(CloseHandle(writer));
  HANDLE reader = Create(path_, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  SetLastError(kUnset);
  EXPECT_FALSE(FlushFileBuffers(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(reader));
  SetLastError(kUnset);
  EXPECT_FALSE(FlushFileBuffers(reinterpret_cast<HANDLE>(0x1234)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ReadFile(path_), Bytes({'d', 'a', 't', 'a'}));
}

TEST_F(FileTest, GetFileTypeTellsFilesFromDevices) {
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  struct Case {
    std::string path;
    DWORD disposition;
    DWORD type;
  } cases[] = {{path_, CREATE_ALWAYS, FILE_TYPE_DISK}, {device, OPEN_EXISTING, FILE_TYPE_CHAR}};
  for (const Case& c : cases) {
    // The handle shares both reading and writing, so a device that others have open at the same
    // time can be opened too.
    HANDLE h = Create(c.path, c.disposition, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetFileType(h), c.type) << c.path;
    EXPECT_TRUE(CloseHandle(h));
  }
#ifndef _WIN32
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A plain open of a FIFO for reading waits until some process opens it for writing. None does
  // here, so the test only gets further if Create does not wait.
  HANDLE pipe = Create(fifo, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(pipe), FILE_TYPE_PIPE);
  EXPECT_TRUE(CloseHandle(pipe));
#endif
  SetLastError(kUnset);
  // FILE_TYPE_UNKNOWN can also be an honest answer for a valid handle, so the last error is what
  // marks this as a failure.
  EXPECT_EQ(GetFileType(reinterpret_cast<HANDLE>(0x1234)), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The path a handle's file has, links resolved. Windows writes it in its
// long form, "\\?\" and the drive; the layer as the plain absolute path.
TEST_F(FileTest, FinalPathNameIsTheFilesOwnPath) {
  testutil::WriteFile(path_, std::string("data"));
  std::string opened = path_;
#ifndef _WIN32
  // The file is opened through a link while its own path is expected, so returning the name given
  // to Create would fail the test.
  opened = dir_.File("link");
  ASSERT_EQ(::symlink(path_.c_str(), opened.c_str()), 0);
#endif
  HANDLE h = Create(opened, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char small[4] = "xyz";
  // The result has two meanings. If the buffer is too small it is the size needed, counting the
  // terminator; on success it is the length written, without it. A four-byte buffer forces the
  // first case.
  const DWORD needed = GetFinalPathNameByHandleA(h, small, sizeof small, 0);
  EXPECT_STREQ(small, "xyz") << "nothing written to a buffer too small";
  // The buffer is eight characters longer than asked for and filled with 'x', so the terminator
  // has to come from the call and the length cannot be right just because the buffer ended there.
  std::vector<char> name(needed + 8, 'x');
  const DWORD length =
      GetFinalPathNameByHandleA(h, name.data(), static_cast<DWORD>(name.size()), 0);
  // Wine's narrow form leaves the terminator out of the size it asks for.
  EXPECT_EQ(length + (OnWine() ? 0 : 1), needed) << "the size it needs counts the terminator";
  const std::string got(name.data());
  EXPECT_EQ(got.size(), length);
#ifdef _WIN32
  EXPECT_EQ(got.substr(0, 4), "\\\\?\\");
  // The nine characters of "\file.bin" are compared in lower case. The directory before them may
  // be spelled differently from the way the test named it.
  std::string tail = got.substr(got.size() - 9);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(tail, "\\file.bin") << got;
#else
  // The temporary directory may itself be reached through a link, so the expected path has to be
  // resolved as well.
  EXPECT_EQ(got, std::filesystem::canonical(path_).string());
#endif
  EXPECT_TRUE(CloseHandle(h));
  SetLastError(kUnset);
  EXPECT_EQ(GetFinalPathNameByHandleA(reinterpret_cast<HANDLE>(0x1234), name.data(), needed, 0),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------- replacing moves

TEST_F(FileTest, MoveFileExReplacesOnlyWhenAskedAndOnlyAFreeFile) {
  const std::string from = dir_.File("from"), to = dir_.File("to"), sub = dir_.File("sub");
  // A successful move uses up the source and changes the target, so both files are written again
  // before each new case.
  auto reset = [&] {
    testutil::WriteFile(from, std::string("moving"));
    testutil::WriteFile(to, std::string("standing"));
  };
  reset();
  SetLastError(kUnset);
  // Without flags the call follows the same rule as MoveFileA: an existing target is refused with
  // the same code.
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(to), Bytes({'s', 't', 'a', 'n', 'd', 'i', 'n', 'g'}));
  for (DWORD flags : {MOVEFILE_REPLACE_EXISTING,
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH}) {
    reset();
    EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), flags)) << flags;
    EXPECT_EQ(ReadFile(to), Bytes({'m', 'o', 'v', 'i', 'n', 'g'}));
    EXPECT_FALSE(testutil::Exists(from));
  }

  // What is not replaced: a read-only file, a directory, a file someone
  // holds. The source stays where it was.
  MakeDirectory(sub);
  reset();
  // Wine leaves this to the Unix permissions, which root passes.
  if (!OnWine()) {
    SetReadOnly(to, true);
    SetLastError(kUnset);
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "read-only";
    // The file is made writable again so that the next cases fail for their own reason and not
    // because of the mode.
    SetReadOnly(to, false);
  }
  SetLastError(kUnset);
  EXPECT_FALSE(MoveFileExA(from.c_str(), sub.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "a directory";
  HANDLE holder = Create(to, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  SetLastError(kUnset);
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  // A held target gives ERROR_ACCESS_DENIED here, while MoveFileA, DeleteFileA and ReplaceFileA
  // report a held file as ERROR_SHARING_VIOLATION. Code that reacts to a busy file has to allow
  // for both.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "held";
  EXPECT_TRUE(CloseHandle(holder));
  // One check at the end covers all the refusals: had any of them gone through, the target would
  // hold the moved text and the source would be gone.
  EXPECT_EQ(ReadFile(to), Bytes({'s', 't', 'a', 'n', 'd', 'i', 'n', 'g'}));
  EXPECT_EQ(ReadFile(from), Bytes({'m', 'o', 'v', 'i', 'n', 'g'}));
}

// The result combines the two files: the contents come from the replacement, while name, mode and
// ownership stay those of the replaced file. A plain rename would bring the replacement's own mode
// and owner along.
TEST_F(FileTest, ReplaceFilePutsTheReplacementInTheReplacedFilesPlace) {
  const std::string replaced = dir_.File("replaced"), replacement = dir_.File("replacement");
  auto reset = [&] {
    testutil::WriteFile(replaced, std::string("old"));
    testutil::WriteFile(replacement, std::string("new"));
  };
  // The null third argument means that no backup of the replaced file is kept. The marker is set
  // inside, so each use can read the last error directly afterwards.
  auto replace = [&] {
    SetLastError(kUnset);
    return ReplaceFileA(replaced.c_str(), replacement.c_str(), nullptr, 0, nullptr, nullptr);
  };
  reset();
#ifndef _WIN32
  // The replaced file's permissions, owner and group stay with its name.
  ASSERT_EQ(::chmod(replaced.c_str(), 0640), 0);
  // Giving a file to another owner needs root, so ownership is set and checked only then; the mode
  // is checked for every user.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(replaced.c_str(), 1234, 2345), 0);
  }
#endif
  EXPECT_TRUE(replace());
  EXPECT_EQ(ReadFile(replaced), Bytes({'n', 'e', 'w'}));
  EXPECT_FALSE(testutil::Exists(replacement));
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(replaced.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }
#endif

  struct Case {
    const char* what;
    std::function<void()> arrange;
    DWORD error;
  } cases[] = {
      {"no replaced file", [&] { std::remove(replaced.c_str()); }, ERROR_FILE_NOT_FOUND},
      {"a read-only one", [&] { SetReadOnly(replaced, true); }, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    reset();
    c.arrange();
    EXPECT_FALSE(replace()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(ReadFile(replacement), Bytes({'n', 'e', 'w'})) << c.what;
    // The read-only state is cleared before the next reset, which has to write to this file.
    if (testutil::Exists(replaced)) SetReadOnly(replaced, false);
  }
  reset();
  HANDLE holder = Create(replaced, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(replace()) << "held";
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(CloseHandle(holder));
  EXPECT_EQ(ReadFile(replaced), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(ReadFile(replacement), Bytes({'n', 'e', 'w'}));
}

// ---------------------------------------------------------------- security

// A file's security, read from one file and given to another. On Linux it
// is the owner, the group and the permission bits.
TEST_F(FileTest, FileSecurityCarriesFromOneFileToAnother) {
  const std::string from = dir_.File("from"), to = dir_.File("to");
  testutil::WriteFile(from, std::string("a"));
  testutil::WriteFile(to, std::string("b"));
  // The three parts are read together into one descriptor, and SetFileSecurityA then takes from it
  // the parts named in its own argument. That lets the permissions be set alone first and the
  // owner and group later.
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
#ifndef _WIN32
  // The mode 0604 is one a new file would hardly have, so finding it on the other file means that
  // it was copied.
  ASSERT_EQ(::chmod(from.c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(from.c_str(), 1234, 2345), 0);
  }
#endif
  DWORD needed = 0;
  SetLastError(kUnset);
  // The size is learned by a first call with no buffer, which must fail but still fill in
  // `needed`. The second call uses a buffer of exactly that size.
  EXPECT_FALSE(GetFileSecurityA(from.c_str(), parts, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(needed, 0u);
  std::vector<BYTE> descriptor(needed);
  ASSERT_TRUE(GetFileSecurityA(from.c_str(), parts, descriptor.data(), needed, &needed));
  EXPECT_TRUE(SetFileSecurityA(to.c_str(), DACL_SECURITY_INFORMATION, descriptor.data()));
#ifndef _WIN32
  // Changing the owner needs root, so for other users only the permissions are carried over.
  if (root) {
    EXPECT_TRUE(SetFileSecurityA(to.c_str(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                 descriptor.data()));
  }
  struct stat st;
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }
#endif
  SetLastError(kUnset);
  EXPECT_FALSE(GetFileSecurityA(dir_.File("missing").c_str(), parts, descriptor.data(), needed,
                                &needed));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Only the security moves between the files; the target keeps its own contents.
  EXPECT_EQ(ReadFile(to), Bytes({'b'}));
}

// ---------------------------------------------------------------- temporary names

class TempFileNameTest : public ::testing::Test {
 protected:
  // The path of `name` in the directory, and a pattern for such paths.
  std::string In(const std::string& name) const { return dirName_ + kSeparator + name; }
  // Windows compares names without case, and Wine writes the hex digits in
  // lower case; the layer's exact form is pinned on Linux.
  std::regex InPattern(const std::string& pattern) const {
#ifdef _WIN32
    // Only the directory part is escaped. `pattern` is passed as a regular expression, so a caller
    // that wants a fixed name has to put it through Literal first, as ExpectName does.
    return std::regex(Literal(dirName_ + kSeparator) + pattern, std::regex::icase);
#else
    return std::regex(Literal(dirName_ + kSeparator) + pattern);
#endif
  }
  // regex_match has to match the whole path, so nothing may come before the directory or after the
  // name. Where case is ignored, "vak1a2b.tmp" also passes for "vak1A2B.tmp".
  void ExpectName(const std::string& name, const std::string& file) const {
    EXPECT_TRUE(std::regex_match(name, InPattern(Literal(file)))) << name << " for " << file;
  }

  TempDir dir_;
  // This is built from dir_ and must stay below it, as members are initialised in order of
  // declaration.
  std::string dirName_ = dir_.path().string();
};

TEST_F(TempFileNameTest, CreatesAnEmptyFileOfTheDocumentedForm) {
  char name[MAX_PATH];
  // The third argument of 0 asks the call to choose a number and create the file. The number is
  // also the result, and since 0 means failure it cannot be one of those chosen.
  const UINT unique = GetTempFileNameA(dirName_.c_str(), "vak", 0, name);
  ASSERT_NE(unique, 0u);
  std::smatch match;
  // The match refers to positions in the string it searched, so that string needs a name and must
  // live as long as `match` is used.
  const std::string s = name;
  // One to four hex digits without a leading zero cover exactly the numbers 1 to FFFF. The
  // captured digits are then read back: "1A2B", for example, is 6699, and must equal the value
  // returned.
  ASSERT_TRUE(std::regex_match(s, match, InPattern("vak([1-9A-F][0-9A-F]{0,3})\\.tmp")))
      << s;
  EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), unique);
  EXPECT_TRUE(testutil::Exists(s));
  EXPECT_TRUE(ReadFile(s).empty());

  // A trailing separator is not doubled; only three prefix characters count.
  const UINT again = GetTempFileNameA((dirName_ + kSeparator).c_str(), "vakxyz", 0, name);
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(std::regex_match(std::string(name),
                               InPattern("vak[1-9A-F][0-9A-F]{0,3}\\.tmp")))
      << name;
  // A null prefix is accepted and counts as an empty one, so the name begins with the digits.
  ASSERT_NE(GetTempFileNameA(dirName_.c_str(), nullptr, 0, name), 0u);
  EXPECT_TRUE(std::regex_match(std::string(name), InPattern("[1-9A-F][0-9A-F]{0,3}\\.tmp")))
      << name;
}

// Two counts are needed: the names must all differ, and a file must exist for each. Since a name
// is taken by creating its file, later calls can see that it is in use.
TEST_F(TempFileNameTest, EveryCallGetsItsOwnFile) {
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) {
    char name[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(dirName_.c_str(), "vak", 0, name), 0u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 300u);
  EXPECT_EQ(dir_.List().size(), 300u);
}

// A number other than 0 is only formatted into the name. Its low 16 bits are used, so 0x12345
// gives 2345 in both the name and the result, and the digits are not padded: 7 stays "7".
TEST_F(TempFileNameTest, GivenNumberOnlyFormatsTheName) {
  struct Case {
    UINT unique;
    UINT result;
    const char* file;
  } cases[] = {{0x1a2b, 0x1a2b, "vak1A2B.tmp"}, {0x7, 0x7, "vak7.tmp"},
               {0x12345, 0x2345, "vak2345.tmp"}, {0x100, 0x100, "vak100.tmp"}};
  for (const Case& c : cases) {
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA(dirName_.c_str(), "vak", c.unique, name), c.result);
    ExpectName(name, c.file);
  }
  EXPECT_TRUE(dir_.List().empty()) << "nothing created";
  char name[MAX_PATH];
  // The low 16 bits of 0x10000 are 0, so the call behaves as if 0 had been passed: it chooses a
  // number and creates the file.
  EXPECT_NE(GetTempFileNameA(dirName_.c_str(), "vak", 0x10000, name), 0u)
      << "no low bits: a file is made";
  EXPECT_EQ(dir_.List().size(), 1u);
}

// Linux only: Wine looks names up without case by reading the directory,
// which with 65,535 files in it takes hours.
#ifndef _WIN32
// With all but one name taken the call walks round to that one; with all
// taken it fails rather than loop.
TEST_F(TempFileNameTest, ClashesWalkThroughEveryNumber) {
  // The loop takes 65,534 of the 65,535 possible names and leaves this one. Wherever the call
  // starts counting, it has to step over every clash, and past FFFF back to 1 if it starts above
  // BEEF.
  constexpr unsigned kFree = 0xBEEF;
  for (unsigned n = 1; n <= 0xFFFF; ++n) {
    if (n == kFree) continue;
    char name[64];
    // The names must be spelled just as the call spells them, in upper case and without padding.
    // On a file system that respects case, "tbeef.tmp" would not be in the way of "tBEEF.tmp".
    std::snprintf(name, sizeof name, "t%X.tmp", n);
    const int fd = ::open(In(name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA(dirName_.c_str(), "t", 0, name), kFree);
  EXPECT_EQ(std::string(name), In("tBEEF.tmp"));
  SetLastError(kUnset);
  // The call before has taken the last free name, so this one has to notice that it has been
  // through all the numbers.
  EXPECT_EQ(GetTempFileNameA(dirName_.c_str(), "t", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

#endif  // _WIN32

// The name fits MAX_PATH: a directory of MAX_PATH - 14 characters still
// works, one longer fails, and nothing is written past MAX_PATH.
TEST_F(TempFileNameTest, LongDirectoriesFailWithoutOverrun) {
  // MAX_PATH is 260, so this is 246. Adding a separator, three prefix characters, four digits and
  // ".tmp" gives 258 characters, and 259 with the terminator, which still fits.
  const size_t kLongest = MAX_PATH - 14;
  // The length of the added directory name is computed without a sign on the next line. This check
  // keeps it above 0 and stops it from wrapping round to a huge number.
  ASSERT_LT(dirName_.size() + 2, kLongest);
  std::string longest = In(std::string(kLongest - dirName_.size() - 1, 'd'));
  ASSERT_EQ(longest.size(), kLongest);
  MakeDirectory(longest);
  // The buffer is twice as long as the call may assume, and its second half serves as a guard: any
  // 'x' changed there was overwritten past MAX_PATH.
  std::vector<char> buffer(2 * MAX_PATH, 'x');

  ASSERT_NE(GetTempFileNameA(longest.c_str(), "vak", 0, buffer.data()), 0u);
  EXPECT_LT(std::strlen(buffer.data()), size_t{MAX_PATH});
  for (size_t i = MAX_PATH; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'x') << i;

  // Wine makes the file in a longer directory too, as long as the name fits
  // MAX_PATH; Windows refuses more than MAX_PATH - 14.
  if (OnWine()) return;
  const std::string tooLong = longest + "e";
  MakeDirectory(tooLong);
  std::fill(buffer.begin(), buffer.end(), 'x');
  SetLastError(kUnset);
  EXPECT_EQ(GetTempFileNameA(tooLong.c_str(), "vak", 0, buffer.data()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  // The limit also applies when the number is given, although no file would be created then. A
  // refused call leaves the whole buffer as it was.
  EXPECT_EQ(GetTempFileNameA(tooLong.c_str(), "vak", 0x1234, buffer.data()), 0u);
  for (char c : buffer) ASSERT_EQ(c, 'x');
  EXPECT_TRUE(std::filesystem::is_empty(tooLong)) << "nothing made in it";
}

// "The directory name is invalid", not ERROR_PATH_NOT_FOUND.
TEST_F(TempFileNameTest, MissingDirectoryIsAnInvalidDirectoryName) {
  const std::string file = dir_.File("plain");
  testutil::WriteFile(file, std::string());
  // A plain file in the directory's place gives the same code as a directory that is missing.
  for (const std::string& d : {dir_.File("missing"), file}) {
    char name[MAX_PATH] = "untouched";
    SetLastError(kUnset);
    EXPECT_EQ(GetTempFileNameA(d.c_str(), "vak", 0, name), 0u) << d;
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY) << d;
    EXPECT_STREQ(name, "untouched");
  }
}

// ---------------------------------------------------------------- version, strings

TEST(VersionTest, ChecksTheRecordSizeAndReportsNt) {
  // The sizes lie just beside the two accepted ones, so the call has to compare for equality: a
  // test for "at least 148" would let 149, 155, 157 and 284 through.
  for (DWORD size : {0u, 147u, 149u, 155u, 157u, 284u}) {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = size;
    SetLastError(kUnset);
    EXPECT_FALSE(GetVersionExA(&info)) << size;
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << size;
    EXPECT_EQ(info.dwPlatformId, 0u) << "nothing filled";
  }
  // 148 is OSVERSIONINFOA, 156 the extended record after it.
  for (DWORD size : {148u, 156u}) {
    // The buffer is four bytes longer than the larger record and filled with 'x', so a byte that
    // is still 'x' was not written. raw[148] guards the short record and raw[156] the long one.
    unsigned char raw[160];
    std::memset(raw, 'x', sizeof raw);
    auto* info = reinterpret_cast<OSVERSIONINFOA*>(raw);
    info->dwOSVersionInfoSize = size;
    ASSERT_TRUE(GetVersionExA(info)) << size;
    EXPECT_EQ(info->dwPlatformId, VER_PLATFORM_WIN32_NT);
#ifndef _WIN32
    // What Windows 8 and later tell a program that declares no newer one.
    // Windows (or Wine) reports its own version and service pack.
    EXPECT_EQ(info->dwMajorVersion, 6u);
    EXPECT_EQ(info->dwMinorVersion, 2u);
    EXPECT_EQ(info->dwBuildNumber, 9200u);
    EXPECT_STREQ(info->szCSDVersion, "");
#endif
    if (size == 156) {
#ifndef _WIN32
      EXPECT_EQ(raw[148], 0) << "no service pack";
#endif
      EXPECT_EQ(raw[154], 1) << "VER_NT_WORKSTATION";
    } else {
      EXPECT_EQ(raw[148], 'x') << "nothing written past the record";
    }
    EXPECT_EQ(raw[156], 'x');
  }
  // The sizes above are plain numbers, and this ties them to the type: five 4-byte fields and 128
  // characters of text make 20 + 128 = 148.
  EXPECT_EQ(sizeof(OSVERSIONINFOA), 148u);
}

// The cut is made at the last separator, which is dropped unless it belongs to the root: "C:\a"
// keeps its backslash, while "a\b\" loses it. The result says whether anything was removed, so a
// bare root or an empty string gives FALSE and stays as it is.
TEST(PathRemoveFileSpecTest, CutsTheLastComponentKeepingRoots) {
  struct Case {
    const char* in;
    const char* out;
    BOOL removed;
  } cases[] = {
      // Windows' own forms.
      {"C:\\dir\\sub\\file.pdf", "C:\\dir\\sub", TRUE},
      {"C:\\a", "C:\\", TRUE},
      {"C:\\", "C:\\", FALSE},
      {"C:", "C:", FALSE},
      {"C:x", "C:", TRUE},
      {"\\a", "\\", TRUE},
      {"\\", "\\", FALSE},
      {"\\\\srv\\share", "\\\\srv", TRUE},
      {"\\\\srv", "\\\\", TRUE},
      {"a\\b\\", "a\\b", TRUE},
      {"file", "", TRUE},
      {"", "", FALSE},
  };
  for (const Case& c : cases) {
    // The function shortens the string in place, so each input is copied from its literal into a
    // writable buffer first.
    char buffer[64];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(PathRemoveFileSpecA(buffer), c.removed) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  EXPECT_FALSE(PathRemoveFileSpecA(nullptr));
}

// Windows knows only the backslash here (and a drive's colon, wherever it
// stands): a forward slash is part of the name. The layer cuts at '/' as
// well, the only separator Linux paths have, so that a Linux target's
// directory is found; it treats ':' as a drive only at the start.
TEST(PathRemoveFileSpecTest, ForwardSlashesSeparateOnlyOnLinux) {
  // There is no expected result for Windows in the table because every row loses something there:
  // without a backslash or a colon, as in "/", the whole text counts as one name and is cut to
  // nothing.
  struct Case {
    const char* in;
    const char* linux_out;
    BOOL linux_removed;
    const char* windows_out;
  } cases[] = {
      {"/tmp/dir/file.pdf", "/tmp/dir", TRUE, ""},
      {"/file", "/", TRUE, ""},
      {"/", "/", FALSE, ""},
      {"dir/file", "dir", TRUE, ""},
      {"dir/", "dir", TRUE, ""},
      {"//srv/share", "//srv", TRUE, ""},
      {"/tmp/a:b/c", "/tmp/a:b", TRUE, "/tmp/a:"},
      {"x:y/z", "x:y", TRUE, "x:"},
      {"dir\\sub/file", "dir\\sub", TRUE, "dir"},
  };
  // The row "/tmp/a:b/c" shows the difference: Linux cuts at the last slash and leaves "/tmp/a:b",
  // while Windows cuts after the colon and leaves "/tmp/a:".
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    const BOOL removed = PathRemoveFileSpecA(buffer);
#ifdef _WIN32
    EXPECT_TRUE(removed) << c.in;
    EXPECT_STREQ(buffer, c.windows_out) << c.in;
#else
    EXPECT_EQ(removed, c.linux_removed) << c.in;
    EXPECT_STREQ(buffer, c.linux_out) << c.in;
#endif
  }
}

TEST(LstrcpyTest, CopiesAndRefusesNull) {
  // Fifteen 'x' and the terminator fill the array. Copying "path" writes five bytes, at 0 to 4, so
  // the 'x' at 5 shows that the copy stops after its terminator.
  char buffer[16] = "xxxxxxxxxxxxxxx";
  EXPECT_EQ(lstrcpyA(buffer, "path"), buffer);
  EXPECT_STREQ(buffer, "path");
  EXPECT_EQ(buffer[5], 'x');
  EXPECT_EQ(lstrcpyA(buffer, ""), buffer);
  EXPECT_STREQ(buffer, "");
  // A null on either side gives a null result, whereas a successful copy returns the destination,
  // so the result alone tells the two apart.
  EXPECT_EQ(lstrcpyA(nullptr, "path"), nullptr);
  EXPECT_EQ(lstrcpyA(buffer, nullptr), nullptr);
}

}  // namespace
