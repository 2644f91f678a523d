// AddPDF's steps and results, with DOSU replaced by a double: every outcome
// of the library's three calls, and faults in the file operations around
// them.
#include <filesystem>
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

using sys::Call;
using sys::testing::FaultInjector;
using testutil::TempDir;

constexpr int kOpenFailed = static_cast<int>(0x80020009u);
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
      if (std::regex_match(name, std::regex("vak[0-9A-F]{4}\\.TMP"))) names.push_back(name);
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
  EXPECT_TRUE(std::regex_match(Recorded().added_path,
                               std::regex(std::regex_replace(dir_.path().string(),
                                                             std::regex("[.^$|()\\[\\]{}*+?\\\\]"),
                                                             "\\$&") +
                                          "/vak[0-9A-F]{4}\\.TMP")))
      << Recorded().added_path;
  EXPECT_EQ(Recorded().added_bytes, kTarget);

  // What the library left at the target stays; the temporary file is gone.
  EXPECT_EQ(Read(target_), kSource);
  EXPECT_EQ(Read(source_), kSource);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(faults.Trace(),
            (std::vector<std::string>{"lstrcpyA", "PathRemoveFileSpecA", "GetTempFileNameA",
                                      "DeleteFileA", "MoveFileA", "CopyFileA", "DeleteFileA"}));
}

TEST_F(AddPdfDoubleTest, PassesOnTheLibrarysResultsAndPutsTheTargetBack) {
  struct Case {
    const char* name;
    dosu_double::Script script;
    int result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"open fails", {5, 0, 0, ""}, kOpenFailed, {"open"}},
      {"open fails with a negative code", {-1004, 0, 0, ""}, kOpenFailed, {"open"}},
      {"add fails", {0, 7, 0, ""}, 7, {"open", "add", "close"}},
      {"add fails with a negative code", {0, -1006, 0, ""}, -1006, {"open", "add", "close"}},
      {"add and close fail", {0, 7, -1009, ""}, 7, {"open", "add", "close"}},
      // A failed write is no success, whatever it left at the target.
      {"close fails", {0, 0, -1009, ""}, -1009, {"open", "add", "close"}},
      {"close fails after writing", {0, 0, -1009, "%PDF- half a file"}, -1009,
       {"open", "add", "close"}},
      {"add fails after the close wrote", {0, 3, 0, "%PDF- a merged file"}, 3,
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
      {"the target cannot be moved aside", Call::MoveFileA, 1, ERROR_SHARING_VIOLATION, -1,
       false},
      {"the source cannot be copied", Call::CopyFileA, 1, ERROR_DISK_FULL, ERROR_DISK_FULL,
       false},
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
      {"after a failed copy", {}, Call::CopyFileA},
      {"after a failed open", {5, 0, 0, ""}, Call::MoveFileA},
      {"after a failed add", {0, 7, 0, ""}, Call::MoveFileA},
      {"after a failed close", {0, 0, -1009, "%PDF- half"}, Call::MoveFileA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FaultInjector faults;
      if (c.call == Call::CopyFileA) faults.FailCall(Call::CopyFileA, 1, ERROR_DISK_FULL);
      // The second move is the first try back; it and the later ones fail.
      faults.FailCall(Call::MoveFileA, 2, ERROR_ACCESS_DENIED, true);
      EXPECT_EQ(Run(c.script), -2);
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
  std::string dir = dir_.path().string();
  const Case cases[] = {
      {"1024 bytes with its terminator", dir + "/" + std::string(1023 - dir.size() - 1, 'a'),
       false},
      {"far longer", dir + "/" + std::string(5000, 'a'), false},
      // Short enough to copy, but the temporary name would overrun: 1012 +
      // "/vakXXXX.TMP" + terminator.
      {"a directory of 1012 bytes", dir + "/" + std::string(1011 - dir.size(), 'd') + "/t.pdf",
       false},
      // Fits the buffers; the system finds the directory too long.
      {"a directory of 1011 bytes", dir + "/" + std::string(1010 - dir.size(), 'd') + "/t.pdf",
       true},
      {"a directory of 300 bytes", dir + "/" + std::string(299 - dir.size(), 'd') + "/t.pdf",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dosu_double::Reset({});
    FaultInjector faults;
    std::string target = c.target;
    CFileExporter exporter;
    EXPECT_EQ(exporter.AddPDF(source_.data(), target.data()), -1);
    EXPECT_EQ(faults.Calls(Call::GetTempFileNameA), c.temp_name_asked ? 1 : 0);
    EXPECT_EQ(faults.Calls(Call::MoveFileA) + faults.Calls(Call::CopyFileA) +
                  faults.Calls(Call::DeleteFileA),
              0);
    EXPECT_TRUE(Recorded().calls.empty());
    ExpectUntouched();
  }
}

TEST_F(AddPdfDoubleTest, RefusesNullPaths) {
  CFileExporter exporter;
  EXPECT_EQ(exporter.AddPDF(nullptr, target_.data()), -1);
  EXPECT_EQ(exporter.AddPDF(source_.data(), nullptr), -1);
  ExpectUntouched();
}

}  // namespace
