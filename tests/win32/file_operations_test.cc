// The layer's moves, copies and replacements of files.

#ifndef _WIN32
#endif

#include <functional>

#include "testing/file_size_limit.h"
#include "win32/layer_test_util.h"

namespace layertest {
namespace {

// Each test drives a Win32 move, copy or replace call and then judges the return value, the last
// error and the bytes left under both names. Inputs are written with testutil::WriteFile, so
// arranging a case does not go through the calls under test. SetLastError(kUnset) before a call
// keeps a code left by an earlier one from passing for its result. The blocks for other systems
// than Windows use POSIX calls to set up modes, owners, devices and size limits that the layer
// then has to cope with.
TEST_F(FileTest, MoveRenamesAndNeverOverwrites) {
  const std::string from = dir_.File("from"), to = dir_.File("to");
  testutil::WriteFile(from, std::string("moving"));
  testutil::WriteFile(to, std::string("standing"));
  SetLastError(kUnset);
  EXPECT_FALSE(MoveFileA(from.c_str(), to.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A refusal must have no side effects: the target keeps its bytes and the source keeps its name,
  // so a target emptied before the check would show here.
  EXPECT_EQ(ReadFile(to), Bytes({'s', 't', 'a', 'n', 'd', 'i', 'n', 'g'}));
  EXPECT_EQ(ReadFile(from), Bytes({'m', 'o', 'v', 'i', 'n', 'g'}));

  const std::string free = dir_.File("free");
  EXPECT_TRUE(MoveFileA(from.c_str(), free.c_str()));
  EXPECT_FALSE(testutil::Exists(from));
  EXPECT_EQ(ReadFile(free), Bytes({'m', 'o', 'v', 'i', 'n', 'g'}));
  // The target exists, but it is the source itself, so this is no collision. A move that deleted
  // its target first would lose the only copy.
  EXPECT_TRUE(MoveFileA(free.c_str(), free.c_str())) << "onto its own name";
  EXPECT_EQ(ReadFile(free), Bytes({'m', 'o', 'v', 'i', 'n', 'g'}));

  // A directory moves too, and is not merged into an existing one.
  const std::string d1 = dir_.File("d1"), d2 = dir_.File("d2");
  MakeDirectory(d1);
  MakeDirectory(d2);
  // Both directories are empty, the case in which POSIX rename() replaces the target, so the
  // refusal needs a check beyond rename() itself.
  EXPECT_FALSE(MoveFileA(d1.c_str(), d2.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileA(d1.c_str(), dir_.File("d3").c_str()));
}

#ifndef _WIN32
// A file system other than the test directory's, if the machine has one.
std::string OtherDeviceDir(const std::string& than) {
  struct stat a, b;
  // An empty result means that there is no usable directory, and the caller skips its test on it.
  if (::stat(than.c_str(), &a) != 0) return "";
  for (const char* candidate : {"/dev/shm", "/run", "/var/tmp", "/tmp"}) {
    // The order matters: b holds a device number only once stat() has succeeded. A differing
    // st_dev is what rename() cannot cross, which forces a move to copy.
    if (::stat(candidate, &b) == 0 && b.st_dev != a.st_dev && ::access(candidate, W_OK) == 0)
      return candidate;
  }
  return "";
}

TEST_F(FileTest, MoveAcrossFileSystemsCopiesThenRemoves) {
  const std::string other = OtherDeviceDir(dir_.path().string());
  if (other.empty()) GTEST_SKIP() << "no second writable file system";
  const std::string from = dir_.File("from");
  // This file lies outside dir_, so the test removes it itself, and the process id keeps runs at
  // the same time apart.
  const std::string to = other + "/vavedad-move-" + std::to_string(::getpid());
  const Bytes data = RandomBytes(3u << 20, 2);
  testutil::WriteFile(from, data);
  // 0640 differs from the 0644 a new file gets under the common umask 022, so the later mode check
  // can tell a carried mode from a default one.
  ASSERT_EQ(::chmod(from.c_str(), 0640), 0);

  // The occupied name comes first: a move that copies must refuse before it opens the destination
  // for writing, and must not go on to remove the source.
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
  // This is 5 * 1048576 + 11 = 5242891 bytes. Being odd, it leaves a short last block for any
  // power-of-two block size above one, so a loop that drops the remainder fails.
  const Bytes data = RandomBytes((5u << 20) + 11, 3);
  testutil::WriteFile(from, data);
#ifdef _WIN32
  EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), TRUE));
#else
  // 0666 survives only if the copy sets the mode itself, past the umask.
  ASSERT_EQ(::chmod(from.c_str(), 0666), 0);
  // The umask belongs to the whole process, so the old one is put back right after the copy. Under
  // 022 a file created with 0666 ends up as 0644.
  const mode_t old_mask = ::umask(022);
  EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), TRUE));
  ::umask(old_mask);
  EXPECT_EQ(ModeOf(to), 0666u);
#endif
  EXPECT_EQ(ReadFile(to), data);

  // Different bytes now stand at the target, so the refused copy shows by their staying and the
  // replacing copy by their going.
  testutil::WriteFile(to, std::string("standing"));
  SetLastError(kUnset);
  EXPECT_FALSE(CopyFileA(from.c_str(), to.c_str(), TRUE));
  // A copy reports an occupied target as ERROR_FILE_EXISTS, a move as ERROR_ALREADY_EXISTS. The
  // codes are distinct, so one cannot stand in for the other.
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(to), Bytes({'s', 't', 'a', 'n', 'd', 'i', 'n', 'g'}));

  EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE));
  EXPECT_EQ(ReadFile(to), data);

  const std::string empty = dir_.File("empty"), empty_copy = dir_.File("empty-copy");
  testutil::WriteFile(empty, std::string());
  // With no bytes to write, the destination has to come from the creation alone, so its existence
  // is checked apart from its content.
  EXPECT_TRUE(CopyFileA(empty.c_str(), empty_copy.c_str(), TRUE));
  EXPECT_TRUE(testutil::Exists(empty_copy));
  EXPECT_TRUE(ReadFile(empty_copy).empty());
}

TEST_F(FileTest, CopyOntoItselfIsRefusedAndHarmsNothing) {
  testutil::WriteFile(path_, std::string("self"));
  SetLastError(kUnset);
  // FALSE allows an existing target, so the refusal must come from both names being one file.
  // Truncating the destination before noticing that would empty the source.
  EXPECT_FALSE(CopyFileA(path_.c_str(), path_.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadFile(path_), Bytes({'s', 'e', 'l', 'f'}));
  const std::string alias = dir_.File("alias");
  // A hard link is a second name for the same file, which a comparison of path strings would not
  // notice.
  std::filesystem::create_hard_link(path_, alias);
  EXPECT_FALSE(CopyFileA(path_.c_str(), alias.c_str(), FALSE));
  EXPECT_EQ(ReadFile(path_), Bytes({'s', 'e', 'l', 'f'}));
}

#ifndef _WIN32
// A copy cut short by the file-size limit: the destination it created is
// removed; one that was there before is not.
TEST_F(FileTest, FailedCopyRemovesOnlyTheDestinationItCreated) {
  const std::string from = dir_.File("from"), to = dir_.File("to");
  testutil::WriteFile(from, RandomBytes(1u << 20, 4));
  // The limit is 65536 bytes against a source of 1048576, so the copy can start but not finish.
  const testutil::FileSizeLimit limit(std::size_t{64} * 1024);
  ASSERT_TRUE(limit.Set());

  SetLastError(kUnset);
  const BOOL created = CopyFileA(from.c_str(), to.c_str(), TRUE);
  // The code and the leftover file are recorded at once, before the next WriteFile puts a file at
  // `to` and later calls change the last error.
  const DWORD created_error = GetLastError();
  const bool left_created = testutil::Exists(to);

  testutil::WriteFile(to, std::string("before"));
  const BOOL replaced = CopyFileA(from.c_str(), to.c_str(), FALSE);
  const DWORD replaced_error = GetLastError();

  EXPECT_FALSE(created);
  EXPECT_EQ(created_error, ERROR_DISK_FULL);
  EXPECT_FALSE(left_created) << "the partial copy is gone";
  EXPECT_FALSE(replaced);
  EXPECT_EQ(replaced_error, ERROR_DISK_FULL);
  // Only the name is checked here, not the bytes "before", as the copy was allowed to replace
  // them.
  EXPECT_TRUE(testutil::Exists(to)) << "a destination that was there is not removed";
  EXPECT_EQ(ReadFile(from).size(), 1u << 20);
}

// Only a regular file is copied: a device or a FIFO is refused as a
// directory is, before anything is made (a copy of /dev/zero once ran until
// the disk was full; here a file-size limit stops such a copy short).
TEST_F(FileTest, CopyRefusesWhatIsNoRegularFile) {
  const std::string fifo = dir_.File("fifo"), to = dir_.File("to");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const testutil::FileSizeLimit limit(1 << 20);
  ASSERT_TRUE(limit.Set());
  std::vector<std::pair<std::string, DWORD>> results;
  // /dev/zero has no end, and a plain blocking open of a FIFO waits for a writer, so the kind of
  // file has to be settled before any reading.
  for (const std::string& from : {std::string("/dev/zero"), fifo}) {
    SetLastError(kUnset);
    const BOOL copied = CopyFileA(from.c_str(), to.c_str(), TRUE);
    // A copy that succeeds is recorded as 0, which can never equal ERROR_ACCESS_DENIED, so it
    // fails the check below whatever the last error holds.
    results.emplace_back(from, copied ? 0 : GetLastError());
    std::remove(to.c_str());
  }
  for (const auto& [from, error] : results) EXPECT_EQ(error, ERROR_ACCESS_DENIED) << from;
  EXPECT_EQ(dir_.List(), std::set<std::string>{"fifo"});
}

#endif  // _WIN32

TEST_F(FileTest, MoveFileExReplacesOnlyWhenAskedAndOnlyAFreeFile) {
  const std::string from = dir_.File("from"), to = dir_.File("to"), sub = dir_.File("sub");
  // A successful move uses up the source and changes the target, so each attempt starts from both
  // files written afresh.
  auto reset = [&] {
    testutil::WriteFile(from, std::string("moving"));
    testutil::WriteFile(to, std::string("standing"));
  };
  reset();
  SetLastError(kUnset);
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(to), Bytes({'s', 't', 'a', 'n', 'd', 'i', 'n', 'g'}));
  // Adding MOVEFILE_WRITE_THROUGH must not change the outcome, only replacing decides it.
  for (DWORD flags :
       {MOVEFILE_REPLACE_EXISTING, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH}) {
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
    // The attribute has to go before the held case, which expects the same ERROR_ACCESS_DENIED and
    // would otherwise pass for the wrong reason.
    SetReadOnly(to, false);
  }
  SetLastError(kUnset);
  EXPECT_FALSE(MoveFileExA(from.c_str(), sub.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "a directory";
  // The holder shares reading but not deletion, and replacing a file takes its name away as
  // deleting does.
  HANDLE holder = Create(to, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  SetLastError(kUnset);
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  // A held target is ERROR_ACCESS_DENIED here, while ReplaceFileA reports a held file as
  // ERROR_SHARING_VIOLATION.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "held";
  EXPECT_TRUE(CloseHandle(holder));
  EXPECT_EQ(ReadFile(to), Bytes({'s', 't', 'a', 'n', 'd', 'i', 'n', 'g'}));
  EXPECT_EQ(ReadFile(from), Bytes({'m', 'o', 'v', 'i', 'n', 'g'}));
}

TEST_F(FileTest, ReplaceFilePutsTheReplacementInTheReplacedFilesPlace) {
  const std::string replaced = dir_.File("replaced"), replacement = dir_.File("replacement");
  auto reset = [&] {
    testutil::WriteFile(replaced, std::string("old"));
    testutil::WriteFile(replacement, std::string("new"));
  };
  // It clears the last error itself, so GetLastError() after each use belongs to that replacement.
  // No backup file is asked for.
  auto replace = [&] {
    SetLastError(kUnset);
    return ReplaceFileA(replaced.c_str(), replacement.c_str(), nullptr, 0, nullptr, nullptr);
  };
  reset();
#ifndef _WIN32
  // The replaced file's permissions, owner and group stay with its name.
  ASSERT_EQ(::chmod(replaced.c_str(), 0640), 0);
  // Giving a file to another owner takes root's privilege, so owner and group are set and checked
  // only then.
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
  // The mask 07777 drops the file type bits from st_mode and keeps the permission, set-id and
  // sticky bits.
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
    // The order matters: reset() writes both files, then the arrangement removes or locks the one
    // just written.
    reset();
    c.arrange();
    EXPECT_FALSE(replace()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(ReadFile(replacement), Bytes({'n', 'e', 'w'})) << c.what;
    // The attribute is lifted so that the next reset() can write the file. In the first case there
    // is no file to lift it from.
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

}  // namespace
}  // namespace layertest
