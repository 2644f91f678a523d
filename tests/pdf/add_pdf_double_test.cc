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

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/dosu_double.h"
#include "support/test_util.h"
#include "vavedad/vavedad.h"
#include "win32/testing/fault_injector.h"

namespace {

using testutil::TempDir;
using win32::Call;
using win32::faults::FaultInjector;

#ifdef _WIN32
const std::string kSeparator = "\\";
#else
const std::string kSeparator = "/";
#endif

// GetTempFileNameA's names: "vak" and the number in hex. Windows names
// match without case (Wine writes lower-case digits).
const std::regex kTempName("vak[0-9A-F]{1,4}\\.tmp"
#ifdef _WIN32
                           ,
                           std::regex::icase
#endif
);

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

  // The temporary files in the directory.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& name : dir_.List())
      if (std::regex_match(name, kTempName)) names.push_back(name);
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

  // The library opened a copy of the source at the target's name, in mode
  // 0, and was given the former target under a temporary name beside it.
  EXPECT_EQ(Recorded().calls, (std::vector<std::string>{"open", "add", "close"}));
  EXPECT_EQ(Recorded().opened_path, target_);
  EXPECT_EQ(Recorded().opened_mode, 0);
  EXPECT_EQ(Recorded().opened_bytes, kSource);
  const std::string added = Recorded().added_path;
  ASSERT_GT(added.size(), dir_.path().string().size());
  EXPECT_EQ(added.substr(0, dir_.path().string().size() + 1), dir_.path().string() + kSeparator);
  EXPECT_TRUE(std::regex_match(added.substr(dir_.path().string().size() + 1), kTempName)) << added;
  EXPECT_EQ(Recorded().added_bytes, kTarget);

  // What the library left at the target stays; the temporary file is gone.
  EXPECT_EQ(Read(target_), kSource);
  EXPECT_EQ(Read(source_), kSource);
  EXPECT_TRUE(TempFiles().empty());
  // The copy is made through handles: the source read, the copy written
  // with the former target's security and held while the library opens it.
  EXPECT_EQ(faults.Trace(),
            (std::vector<std::string>{
                "lstrcpyA", "PathRemoveFileSpecA", "GetTempFileNameA", "DeleteFileA", "MoveFileA",
                "CreateFileA", "GetFileType", "CreateFileA", "GetFileSecurityA", "SetFileSecurityA",
                "SetFileSecurityA", "ReadFile", "WriteFile", "ReadFile", "CreateFileA",
                "CloseHandle", "CloseHandle", "CloseHandle", "DeleteFileA"}));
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
      {"no temporary name", Call::GetTempFileNameA, 1, ERROR_ACCESS_DENIED, -1, false},
      {"the temporary file cannot be deleted", Call::DeleteFileA, 1, ERROR_ACCESS_DENIED, -1,
       false},
      {"the target cannot be moved aside", Call::MoveFileA, 1, ERROR_SHARING_VIOLATION, -1, false},
      {"the source cannot be opened", Call::CreateFileA, 1, ERROR_SHARING_VIOLATION,
       ERROR_SHARING_VIOLATION, false},
      {"the copy cannot be made", Call::CreateFileA, 2, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
       false},
      {"the copy cannot be written", Call::WriteFile, 1, ERROR_DISK_FULL, ERROR_DISK_FULL, false},
      {"the copy cannot be held", Call::CreateFileA, 3, ERROR_SHARING_VIOLATION,
       ERROR_SHARING_VIOLATION, false},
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

TEST_F(AddPdfDoubleTest, KeepsTheTemporaryFileWhenTheTargetCannotBePutBack) {
  struct Case {
    const char* name;
    dosu_double::Script script;
    Call call;  // the failing call that comes first
  };
  const Case cases[] = {
      {"after a failed copy", {}, Call::WriteFile},
      {"after a failed open", {5, 0, 0, ""}, Call::MoveFileA},
      {"after a failed add", {0, 7, 0, ""}, Call::MoveFileA},
      {"after a failed close", {0, 0, -1009, "%PDF- half"}, Call::MoveFileA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FaultInjector faults;
      if (c.call == Call::WriteFile) faults.FailCall(Call::WriteFile, 1, ERROR_DISK_FULL);
      // The second move is the first try back; it and the later ones fail.
      faults.FailCall(Call::MoveFileA, 2, ERROR_ACCESS_DENIED, true);
      EXPECT_EQ(Run(c.script), VAVEDAD_ADDPDF_NOT_RESTORED);
      // Nothing deletes the only copy of the former target.
      // Only the reserved empty file and, on both tries, the copy at the
      // target are deleted.
      EXPECT_EQ(faults.Calls(Call::DeleteFileA), 3);
    }
    std::vector<std::string> temps = TempFiles();
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(Read(dir_.File(temps[0])), kTarget);
    EXPECT_EQ(Read(source_), kSource);
    // As the host would after reading -2: the temporary file back in place.
    std::filesystem::remove(target_);
    std::filesystem::rename(dir_.File(temps[0]), target_);
    ExpectUntouched();
  }
}

TEST_F(AddPdfDoubleTest, RefusesPathsThatDoNotFitBeforeTouchingAnything) {
  struct Case {
    const char* name;
    std::string target;
    bool temp_name_asked;
  };
  const std::string dir = dir_.path().string();
  const std::string& sep = kSeparator;
  const Case cases[] = {
      {"1024 bytes with its terminator", dir + sep + std::string(1023 - dir.size() - 1, 'a'),
       false},
      {"far longer", dir + sep + std::string(5000, 'a'), false},
      // Short enough to copy, but the temporary name would overrun: 1012 +
      // "/vakXXXX.tmp" + terminator.
      {"a directory of 1012 bytes", dir + sep + std::string(1011 - dir.size(), 'd') + sep + "t.pdf",
       false},
      // Fits the buffers; GetTempFileNameA finds the directory too long.
      {"a directory of 1011 bytes", dir + sep + std::string(1010 - dir.size(), 'd') + sep + "t.pdf",
       true},
      {"a directory of 300 bytes", dir + sep + std::string(299 - dir.size(), 'd') + sep + "t.pdf",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dosu_double::Reset({});
    FaultInjector faults;
    std::string target = c.target;
    CFileExporter exporter;
    EXPECT_EQ(exporter.AddPDF(source_.data(), target.data()), VAVEDAD_ADDPDF_NOTHING_TOUCHED);
    EXPECT_EQ(faults.Calls(Call::GetTempFileNameA), c.temp_name_asked ? 1 : 0);
    EXPECT_EQ(faults.Calls(Call::MoveFileA) + faults.Calls(Call::CopyFileA) +
                  faults.Calls(Call::DeleteFileA),
              0);
    EXPECT_TRUE(Recorded().calls.empty());
    ExpectUntouched();
  }
}

// What real files give, before the library is reached: a target that is not
// there cannot be moved aside; a source that is not there, or that is the
// target itself (moved aside by then), cannot be copied.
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
  EXPECT_TRUE(TempFiles().empty());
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
void SetReadOnly(const std::string& path, bool readOnly) {
  ASSERT_TRUE(
      SetFileAttributesA(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
}

TEST_F(AddPdfDoubleTest, ReadOnlyFilesLeaveNoTemporaryFileBehind) {
  SetReadOnly(target_, true);
  EXPECT_EQ(Run({}), 0) << "merged";
  EXPECT_EQ(Read(target_), kSource);
  EXPECT_EQ(Recorded().added_bytes, kTarget);
  EXPECT_TRUE(TempFiles().empty());

  testutil::WriteFile(target_, kTarget);
  SetReadOnly(source_, true);
  dosu_double::Script refused;
  refused.add_result = 7;
  EXPECT_EQ(Run(refused), 7) << "refused, so put back";
  EXPECT_EQ(Read(target_), kTarget);
  EXPECT_TRUE(TempFiles().empty());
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
