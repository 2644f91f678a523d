// AddPDF's steps and results, with DOSU replaced by a double: every outcome
// of the library's three calls, faults in the file operations around them,
// and the failures that real files give. The Windows build runs it on the
// operating system's own file operations, with the double as DOSU.dll.
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/doubles/dosu_double.h"
#include "testing/faults/win32_fault_injector.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using testutil::TempDir;
using win32::Call;
using win32::faults::FaultInjector;

#ifdef _WIN32
const std::string kSeparator = "\\";
#else
const std::string kSeparator = "/";
#endif

// The merge's new file: "vak", 16 hex digits the target's name gives, and
// ".tmp". Windows names match without case (Wine writes some in lower case).
const std::regex kTempName("vak[0-9A-F]{16}\\.tmp", std::regex::icase);

#ifndef _WIN32
// Whether a file can be made in `dir`.
bool CanCreateIn(const std::filesystem::path& dir) {
  const auto probe = dir / "probe";
  bool made = static_cast<bool>(std::ofstream(probe));
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return made;
}

// Sets or clears the immutable flag of `dir`, which stops even root from
// making files in it. Whether it could.
bool SetImmutable(const std::filesystem::path& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}
#endif

const std::string kSource = "%PDF-1.4 the source\n";
const std::string kTarget = "%PDF-1.4 the former target, which must never be lost\n";

std::string Read(const std::string& path) {
  auto bytes = testutil::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

class AddPdfDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(source_, kSource);
    testutil::WriteFile(target_, kTarget);
  }

  int Run(const dosu_double::Script& script) {
    dosu_double::Reset(script);
    CFileExporter exporter;
    return exporter.AddPDF(source_.data(), target_.data());
  }

  const dosu_double::Record& Recorded() const { return dosu_double::Recorded(); }

  // The files a merge leaves beside the target when it cannot remove them.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& name : dir_.List())
      if (testutil::IsReplacementLeftover(name)) names.push_back(name);
    return names;
  }

  void ExpectUntouched() const {
    EXPECT_EQ(Read(target_), kTarget);
    EXPECT_EQ(Read(source_), kSource);
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
  }

  TempDir dir_;
  std::string source_ = dir_.File("s.pdf");
  std::string target_ = dir_.File("t.pdf");
};

TEST_F(AddPdfDoubleTest, MergesThroughTheLibraryInItsOrder) {
  FaultInjector faults;
  EXPECT_EQ(Run({}), 0);

  // The library opened a copy of the source under a new name beside the
  // target, in mode 0, and was given the target itself, where it stands.
  EXPECT_EQ(Recorded().calls, (std::vector<std::string>{"open", "add", "close"}));
  const std::string opened = Recorded().opened_path;
  ASSERT_GT(opened.size(), dir_.path().string().size());
  EXPECT_EQ(opened.substr(0, dir_.path().string().size() + 1), dir_.path().string() + kSeparator);
  EXPECT_TRUE(std::regex_match(opened.substr(dir_.path().string().size() + 1), kTempName))
      << opened;
  EXPECT_EQ(Recorded().opened_mode, 0);
  EXPECT_EQ(Recorded().opened_bytes, kSource);
  EXPECT_TRUE(std::filesystem::equivalent(Recorded().added_path, target_));
  EXPECT_EQ(Recorded().added_bytes, kTarget);

  // What the library left in the copy takes the target's place; nothing
  // else stays.
  EXPECT_EQ(Read(target_), kSource);
  EXPECT_EQ(Read(source_), kSource);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
  // The target found and locked, the source copied through handles into a
  // new file with the target's security, and the finished copy flushed,
  // given the target's security again and renamed over the target.
  EXPECT_EQ(faults.Trace(), (std::vector<std::string>{"CreateFileA",
                                                      "GetFileType",
                                                      "GetFinalPathNameByHandleA",
                                                      "CloseHandle",
                                                      "PathRemoveFileSpecA",
                                                      "CreateFileA",
                                                      "LockFileEx",
                                                      "CreateFileA",
                                                      "GetFileInformationByHandle",
                                                      "GetFileInformationByHandle",
                                                      "CloseHandle",
                                                      "CreateFileA",
                                                      "GetFinalPathNameByHandleA",
                                                      "GetFileInformationByHandle",
                                                      "CreateFileA",
                                                      "GetFileType",
                                                      "GetFileInformationByHandle",
                                                      "GetFileSecurityA",
                                                      "PathRemoveFileSpecA",
                                                      "CreateFileA",
                                                      "ReadFile",
                                                      "WriteFile",
                                                      "ReadFile",
                                                      "CloseHandle",
                                                      "CloseHandle",
                                                      "CloseHandle",
                                                      "CreateFileA",
                                                      "FlushFileBuffers",
                                                      "CloseHandle",
                                                      "GetFileSecurityA",
                                                      "SetFileSecurityA",
                                                      "SetFileSecurityA",
                                                      "MoveFileExA",
                                                      "DeleteFileA",
                                                      "CloseHandle"}));
}

TEST_F(AddPdfDoubleTest, PassesOnTheLibrarysResultsAndPutsTheTargetBack) {
  struct Case {
    const char* name;
    dosu_double::Script script;
    int result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"open fails", {5, 0, 0, ""}, VAVEDAD_ADDPDF_OPEN_FAILED, {"open"}},
      {"open fails with a negative code", {-1004, 0, 0, ""}, VAVEDAD_ADDPDF_OPEN_FAILED, {"open"}},
      {"add fails", {0, 7, 0, ""}, 7, {"open", "add", "close"}},
      {"add fails with a negative code", {0, -1006, 0, ""}, -1006, {"open", "add", "close"}},
      {"add and close fail", {0, 7, -1009, ""}, 7, {"open", "add", "close"}},
      // A failed write is no success, whatever it left at the target.
      {"close fails", {0, 0, -1009, ""}, -1009, {"open", "add", "close"}},
      {"close fails after writing",
       {0, 0, -1009, "%PDF- half a file"},
       -1009,
       {"open", "add", "close"}},
      {"add fails after the close wrote",
       {0, 3, 0, "%PDF- a merged file"},
       3,
       {"open", "add", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.script), c.result);
    EXPECT_EQ(Recorded().calls, c.calls);
    ExpectUntouched();
  }
}

TEST_F(AddPdfDoubleTest, FileOperationFaultsLeaveTheTargetAsItWas) {
  struct Case {
    const char* name;
    Call call;
    int nth;
    DWORD error;
    int result;
    bool library_called;
  };
  const Case cases[] = {
      {"the target cannot be opened", Call::CreateFileA, 1, ERROR_SHARING_VIOLATION, -1, false},
      {"no lock file", Call::CreateFileA, 2, ERROR_DISK_FULL, -1, false},
      {"the source cannot be opened", Call::CreateFileA, 5, ERROR_SHARING_VIOLATION,
       ERROR_SHARING_VIOLATION, false},
      {"the copy cannot be made", Call::CreateFileA, 6, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
       false},
      {"the copy cannot be written", Call::WriteFile, 1, ERROR_DISK_FULL, ERROR_DISK_FULL, false},
      {"the merge cannot be flushed", Call::FlushFileBuffers, 1, ERROR_WRITE_FAULT,
       ERROR_WRITE_FAULT, true},
      {"the merge cannot be given the security", Call::SetFileSecurityA, 2, ERROR_ACCESS_DENIED,
       ERROR_ACCESS_DENIED, true},
      {"the target cannot be replaced", Call::MoveFileExA, 1, ERROR_ACCESS_DENIED, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultInjector faults;
    faults.FailCall(c.call, c.nth, c.error);
    EXPECT_EQ(Run({}), c.result);
    EXPECT_TRUE(faults.Fired());
    EXPECT_EQ(!Recorded().calls.empty(), c.library_called);
    ExpectUntouched();
  }
}

// The lock cannot be had, or the lock file cannot be removed as the call
// lets go: the lock file stays, the target is untouched, and the next call
// takes the lock file over and removes it.
TEST_F(AddPdfDoubleTest, ALockFileLeftBehindIsTakenOverByTheNextCall) {
  struct Case {
    const char* name;
    Call call;
    int result;
  };
  const Case cases[] = {{"no lock", Call::LockFileEx, -1}, {"not removed", Call::DeleteFileA, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(target_, kTarget);
    {
      FaultInjector faults;
      faults.FailCall(c.call, 1, ERROR_ACCESS_DENIED);
      EXPECT_EQ(Run({}), c.result);
    }
    EXPECT_EQ(Read(target_), c.result == 0 ? kSource : kTarget);
    ASSERT_EQ(Leftovers().size(), 1u);
    EXPECT_TRUE(
        std::regex_match(Leftovers()[0], std::regex("vak[0-9A-F]{16}\\.lck", std::regex::icase)));
    testutil::WriteFile(target_, kTarget);
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(Read(target_), kSource);
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
  }
}

// A file at the merge's name that cannot be removed (another program holds
// it) is stepped over: the merge takes the next name, and leaves the file
// alone; one that can be removed is a leftover and goes.
TEST_F(AddPdfDoubleTest, TakenTemporaryNamesAreSteppedOverOrCleared) {
  ASSERT_EQ(Run({}), 0);
  const std::string first = Recorded().opened_path;
  testutil::WriteFile(target_, kTarget);
  testutil::WriteFile(first, std::string("left by a call that was killed"));
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(Recorded().opened_path, first);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));

  testutil::WriteFile(target_, kTarget);
  HANDLE held = CreateFileA(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Run({}), 0);
  EXPECT_NE(Recorded().opened_path, first);
  EXPECT_EQ(Recorded().opened_path, first.substr(0, first.size() - 4) + "-1.tmp");
  EXPECT_EQ(Read(target_), kSource);
  CloseHandle(held);
  EXPECT_EQ(Leftovers().size(), 1u) << "the held file, not ours to remove";
  std::filesystem::remove(first);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
}

#ifndef _WIN32
// A link that another user put at the lock file's name is not followed: the
// call refuses, and nothing is made where the link leads.
TEST_F(AddPdfDoubleTest, ALinkAtTheLockFilesNameIsNotFollowed) {
  ASSERT_EQ(Run({}), 0);
  const std::string temp = Recorded().opened_path;
  const std::string lock = temp.substr(0, temp.size() - 4) + ".lck";
  const std::string elsewhere = dir_.File("elsewhere");
  testutil::WriteFile(target_, kTarget);
  std::filesystem::create_symlink(elsewhere, lock);
  EXPECT_EQ(Run({}), VAVEDAD_ADDPDF_NOTHING_TOUCHED);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_TRUE(std::filesystem::is_symlink(lock));
  EXPECT_EQ(Read(target_), kTarget);
}
#endif

// Eight threads merge into one target, every other source no PDF, each
// call tried until it merges or is refused: every merge reported is in the
// target, with the former target's bytes, and nothing is left beside it.
TEST_F(AddPdfDoubleTest, ThreadsMergingIntoOneTargetLoseNoMerge) {
  constexpr int kThreads = 8, kCalls = 6;
  dosu_double::Script merging;
  merging.merges = true;
  dosu_double::Reset(merging);
  std::vector<std::string> sources;
  for (int i = 0; i < kThreads; ++i) {
    sources.push_back(dir_.File("s" + std::to_string(i) + ".pdf"));
    testutil::WriteFile(sources.back(),
                        (i % 2 ? std::string("plain text ") : std::string("%PDF-")) + "<" +
                            std::to_string(i) + ">");
  }
  std::vector<std::vector<int>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kCalls; ++k) {
        CFileExporter exporter;
        std::string source = sources[i], target = target_;
        results[i].push_back(exporter.AddPDF(&source[0], &target[0]));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string merged = Read(target_);
  int reported = 0;
  for (int i = 0; i < kThreads; ++i) {
    const std::string mark = "<" + std::to_string(i) + ">";
    int count = 0;
    for (std::string::size_type at = merged.find(mark); at != std::string::npos;
         at = merged.find(mark, at + 1))
      ++count;
    const int merges = static_cast<int>(std::count(results[i].begin(), results[i].end(), 0));
    for (int result : results[i])
      EXPECT_TRUE(result == 0 || result == VAVEDAD_ADDPDF_OPEN_FAILED) << i << ": " << result;
    EXPECT_EQ(merges, i % 2 ? 0 : kCalls) << i;
    EXPECT_EQ(count, merges) << i;
    reported += merges;
  }
  EXPECT_EQ(reported, kThreads / 2 * kCalls);
  EXPECT_EQ(merged.substr(merged.size() - kTarget.size()), kTarget);
  std::set<std::string> expected{"s.pdf", "t.pdf"};
  for (int i = 0; i < kThreads; ++i) expected.insert("s" + std::to_string(i) + ".pdf");
  EXPECT_EQ(dir_.List(), expected);
}

TEST_F(AddPdfDoubleTest, RefusesPathsThatDoNotFitBeforeTouchingAnything) {
  struct Case {
    const char* name;
    std::string target;
  };
  const std::string dir = dir_.path().string();
  const std::string& sep = kSeparator;
  const Case cases[] = {
      {"1024 bytes with its terminator", dir + sep + std::string(1023 - dir.size() - 1, 'a')},
      {"far longer", dir + sep + std::string(5000, 'a')},
      // Short enough to copy, in a directory that is not there.
      {"a directory of 1012 bytes",
       dir + sep + std::string(1011 - dir.size(), 'd') + sep + "t.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dosu_double::Reset({});
    FaultInjector faults;
    std::string target = c.target;
    CFileExporter exporter;
    EXPECT_EQ(exporter.AddPDF(source_.data(), target.data()), VAVEDAD_ADDPDF_NOTHING_TOUCHED);
    EXPECT_EQ(faults.Calls(Call::MoveFileExA) + faults.Calls(Call::DeleteFileA) +
                  faults.Calls(Call::LockFileEx),
              0);
    EXPECT_TRUE(Recorded().calls.empty());
    ExpectUntouched();
  }
}

// What real files give, before the library is reached: a target that is not
// there cannot be merged into; a source that is not there, or that is the
// target itself, cannot be copied.
TEST_F(AddPdfDoubleTest, MissingFilesAndOneFileForBoth) {
  struct Case {
    const char* name;
    std::string source, target;
    int result;
  };
  const std::string missing = dir_.File("missing.pdf");
  const Case cases[] = {
      {"missing target", source_, missing, VAVEDAD_ADDPDF_NOTHING_TOUCHED},
      {"missing source", missing, target_, static_cast<int>(ERROR_FILE_NOT_FOUND)},
      {"source and target one file", target_, target_, static_cast<int>(ERROR_FILE_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dosu_double::Reset({});
    std::string source = c.source, target = c.target;
    CFileExporter exporter;
    EXPECT_EQ(exporter.AddPDF(source.data(), target.data()), c.result);
    EXPECT_TRUE(Recorded().calls.empty());
    ExpectUntouched();
  }
}

// A target in a directory where nothing may be made: no temporary name can
// be had, so nothing is moved. On Windows the read-only attribute is not
// honoured on directories, so there the merge goes ahead as anywhere else.
TEST_F(AddPdfDoubleTest, ReadOnlyDirectory) {
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesA(dir_.path().string().c_str(), FILE_ATTRIBUTE_READONLY));
  const int result = Run({});
  SetFileAttributesA(dir_.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Read(target_), kSource);
  EXPECT_EQ(Recorded().added_bytes, kTarget);
  EXPECT_TRUE(Leftovers().empty());
#else
  // Permission bits do not bind root; the immutable flag does.
  namespace fs = std::filesystem;
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const bool immutable = CanCreateIn(dir_.path()) && SetImmutable(dir_.path(), true);
  const bool locked = !CanCreateIn(dir_.path());
  const int result = locked ? Run({}) : 0;
  if (immutable) SetImmutable(dir_.path(), false);
  fs::permissions(dir_.path(), fs::perms::owner_all);
  if (!locked) GTEST_SKIP() << "no way to keep this user from writing to a directory";
  EXPECT_EQ(result, VAVEDAD_ADDPDF_NOTHING_TOUCHED);
  EXPECT_TRUE(Recorded().calls.empty());
  ExpectUntouched();
#endif
}

// Read-only files keep their attribute through a move or a copy, and Windows
// will not delete them; AddPDF's own copies of them still go away.
void SetReadOnly(const std::string& path, bool read_only) {
  ASSERT_TRUE(SetFileAttributesA(path.c_str(),
                                 read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
}

TEST_F(AddPdfDoubleTest, ReadOnlyFilesLeaveNoTemporaryFileBehind) {
  SetReadOnly(target_, true);
  EXPECT_EQ(Run({}), 0) << "merged";
  EXPECT_EQ(Read(target_), kSource);
  EXPECT_EQ(Recorded().added_bytes, kTarget);
  EXPECT_TRUE(Leftovers().empty());

  testutil::WriteFile(target_, kTarget);
  SetReadOnly(source_, true);
  dosu_double::Script refused;
  refused.add_result = 7;
  EXPECT_EQ(Run(refused), 7) << "refused, so put back";
  EXPECT_EQ(Read(target_), kTarget);
  EXPECT_TRUE(Leftovers().empty());
  SetReadOnly(source_, false);
  ExpectUntouched();
}

TEST_F(AddPdfDoubleTest, RefusesNullPaths) {
  CFileExporter exporter;
  EXPECT_EQ(exporter.AddPDF(nullptr, target_.data()), VAVEDAD_ADDPDF_NOTHING_TOUCHED);
  EXPECT_EQ(exporter.AddPDF(source_.data(), nullptr), VAVEDAD_ADDPDF_NOTHING_TOUCHED);
  ExpectUntouched();
}

}  // namespace
