// AddPDF with our DOSU on PDFs made here, each page showing its file and
// number, and faults injected through the platform table.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dosu/dosu.h"
#include "dosu/pdf_reader.h"
#include "support/file_size_limit.h"
#include "support/pdf_maker.h"
#include "support/test_util.h"
#include "vavedad/vavedad.h"
#include "win32/syscalls.h"
#include "win32/testing/fault_injector.h"

namespace {

using pdfmaker::Concat;
using pdfmaker::MakePdf;
using pdfmaker::Options;
using pdfmaker::PageTags;
using pdfmaker::QpdfCheck;
using pdfmaker::Tags;
using testutil::Bytes;
using testutil::ReadFile;
using testutil::TempDir;
using win32::Call;
using win32::faults::FaultInjector;

int AddPDF(std::string source, std::string target) {
  CFileExporter exporter;
  return exporter.AddPDF(source.data(), target.data());
}

class AddPdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakePdf(source_, "S", 3);
    MakePdf(target_, "T", 2, Options().Form().Outline());
    source_bytes_ = ReadFile(source_);
    target_bytes_ = ReadFile(target_);
  }

  void ExpectUntouched() const {
    EXPECT_EQ(ReadFile(target_), target_bytes_);
    EXPECT_EQ(ReadFile(source_), source_bytes_);
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
  }

  TempDir dir_;
  std::string source_ = dir_.File("s.pdf");
  std::string target_ = dir_.File("t.pdf");
  Bytes source_bytes_, target_bytes_;
};

TEST_F(AddPdfTest, MergesTheSourceBeforeTheFormerTarget) {
  ASSERT_EQ(AddPDF(source_, target_), 0);
  EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 2)));
  EXPECT_EQ(QpdfCheck(target_), 0);
  EXPECT_EQ(ReadFile(source_), source_bytes_);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));

  // Again, onto the merged file.
  ASSERT_EQ(AddPDF(source_, target_), 0);
  EXPECT_EQ(PageTags(target_), Concat(Concat(Tags("S", 3), Tags("S", 3)), Tags("T", 2)));
}

// The former target comes whole: its links, names, outline, labels, form,
// structure, layers and attachments, beside the source's (the DOSU tests
// take each of them in turn).
TEST_F(AddPdfTest, TheMergedDocumentKeepsTheWholeFormerTarget) {
  const Options everything = Options::EveryFeature().Labels({{0, "/D", "X-"}});
  MakePdf(source_, "S", 3, everything);
  MakePdf(target_, "T", 3, everything);
  const Bytes source_before = ReadFile(source_);
  ASSERT_EQ(AddPDF(source_, target_), 0);
  EXPECT_EQ(QpdfCheck(target_), 0);
  EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 3)));
  for (const auto& [from, to] : pdfreader::Links(target_)) EXPECT_EQ(from[0], to[0]) << to;
  EXPECT_EQ(pdfreader::NamedDests(target_).at("common+1"), "T3");
  EXPECT_EQ(pdfreader::PageLabels(target_),
            (std::vector<std::string>{"X-1", "X-2", "X-3", "X-1", "X-2", "X-3"}));
  EXPECT_EQ(pdfreader::Outline(target_).size(), 8u);
  auto fields = pdfreader::Fields(target_);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1], (pdfreader::Field{"name+1", "T field", {"T1", "T2"}}));
  EXPECT_NE(pdfreader::StructureText(target_).find("\"T3\""), std::string::npos);
  EXPECT_NE(pdfreader::Text(target_).find("T-shown"), std::string::npos);
  EXPECT_EQ(pdfreader::AttachmentKeys(target_).size(), 4u);
  EXPECT_EQ(ReadFile(source_), source_before);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
}

TEST_F(AddPdfTest, MissingFilesAndOneFileForBoth) {
  std::string missing = dir_.File("missing.pdf");
  EXPECT_EQ(AddPDF(source_, missing), VAVEDAD_ADDPDF_NOTHING_TOUCHED);
  ExpectUntouched();
  EXPECT_EQ(AddPDF(missing, target_), static_cast<int>(ERROR_FILE_NOT_FOUND));
  ExpectUntouched();
  // The target has been moved aside by the time it is to be copied.
  EXPECT_EQ(AddPDF(target_, target_), static_cast<int>(ERROR_FILE_NOT_FOUND));
  ExpectUntouched();
}

TEST_F(AddPdfTest, ATargetWithoutADirectoryIsInTheCurrentOne) {
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  int result = AddPDF("s.pdf", "t.pdf");
  std::filesystem::current_path(cwd);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 2)));
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
}

// Broken files, as the source (the document opened) and as the target (the
// one added): nothing changes, and the result says which step failed.
TEST_F(AddPdfTest, BrokenFilesGiveTheirCodesAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int as_target;
  };
  const Bytes good = target_bytes_;
  const Case cases[] = {
      {"not a PDF", [](auto& p) { testutil::WriteFile(p, std::string("plain text\n")); },
       DOSU_E_NOT_PDF},
      {"truncated",
       [&](auto& p) {
         testutil::WriteFile(p, Bytes(good.begin(), good.begin() + good.size() / 3));
       },
       DOSU_E_DAMAGED},
      {"no cross-reference data or trailer",
       [&](auto& p) {
         std::string text(good.begin(), good.end());
         text = text.substr(0, text.rfind("xref"));
         text = std::regex_replace(text, std::regex("/Root"), "/Xoot");
         testutil::WriteFile(p, text);
       },
       DOSU_E_DAMAGED},
      {"encrypted with a user password",
       [](auto& p) { MakePdf(p, "E", 1, Options().Encrypt("secret", "owner")); }, DOSU_E_ENCRYPTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakePdf(source_, "S", 3);
    c.make(target_);
    source_bytes_ = ReadFile(source_);
    target_bytes_ = ReadFile(target_);
    EXPECT_EQ(AddPDF(source_, target_), c.as_target);
    ExpectUntouched();

    c.make(source_);
    MakePdf(target_, "T", 2);
    source_bytes_ = ReadFile(source_);
    target_bytes_ = ReadFile(target_);
    EXPECT_EQ(AddPDF(source_, target_), VAVEDAD_ADDPDF_OPEN_FAILED);
    ExpectUntouched();
  }
}

TEST_F(AddPdfTest, FaultsAtEveryStepLeaveTheTargetAsItWas) {
  struct Case {
    const char* name;
    Call call;
    int nth;
    DWORD error;
    int result;
  };
  const Case cases[] = {
      {"the temporary name", Call::GetTempFileNameA, 1, ERROR_ACCESS_DENIED,
       VAVEDAD_ADDPDF_NOTHING_TOUCHED},
      {"the move aside", Call::MoveFileA, 1, ERROR_ACCESS_DENIED, VAVEDAD_ADDPDF_NOTHING_TOUCHED},
      {"the copy's creation", Call::CreateFileA, 2, ERROR_ACCESS_DENIED,
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"the copy's write", Call::WriteFile, 1, ERROR_DISK_FULL, static_cast<int>(ERROR_DISK_FULL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultInjector faults;
    faults.FailCall(c.call, c.nth, c.error);
    EXPECT_EQ(AddPDF(source_, target_), c.result);
    EXPECT_TRUE(faults.Fired());
    ExpectUntouched();
  }
}

TEST_F(AddPdfTest, AFailedRestoreKeepsTheFormerTargetInTheTemporaryFile) {
  // The source is no PDF, so the open fails; then the move back fails too.
  testutil::WriteFile(source_, std::string("plain text\n"));
  source_bytes_ = ReadFile(source_);
  {
    FaultInjector faults;
    faults.FailCall(Call::MoveFileA, 2, ERROR_ACCESS_DENIED, true);
    EXPECT_EQ(AddPDF(source_, target_), VAVEDAD_ADDPDF_NOT_RESTORED);
  }
  std::vector<std::string> temps;
  for (const auto& name : dir_.List())
    if (std::regex_match(name, std::regex("vak[0-9A-F]{1,4}\\.tmp"))) temps.push_back(name);
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(ReadFile(dir_.File(temps[0])), target_bytes_);
  EXPECT_EQ(ReadFile(source_), source_bytes_);
}

TEST_F(AddPdfTest, ConcurrentCallsOnTargetsInOneDirectory) {
  constexpr int kCalls = 8;
  for (int i = 0; i < kCalls; ++i) MakePdf(dir_.File("t" + std::to_string(i) + ".pdf"), "T", 1 + i);
  std::vector<int> results(kCalls, -100);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back(
        [&, i] { results[i] = AddPDF(source_, dir_.File("t" + std::to_string(i) + ".pdf")); });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> expected{"s.pdf", "t.pdf"};
  for (int i = 0; i < kCalls; ++i) {
    std::string name = "t" + std::to_string(i) + ".pdf";
    EXPECT_EQ(results[i], 0) << i;
    EXPECT_EQ(PageTags(dir_.File(name)), Concat(Tags("S", 3), Tags("T", 1 + i))) << i;
    expected.insert(name);
  }
  EXPECT_EQ(dir_.List(), expected);
}

// The PDF library holds every file it has open as a Windows process does:
// while a document is open, neither it nor a file added to it can be moved
// or deleted, by this process or another.
TEST_F(AddPdfTest, TheLibraryHoldsTheFilesItHasOpen) {
  DOSU_HANDLE document = 0;
  ASSERT_EQ(DOSU_open(source_.c_str(), 0, &document), DOSU_OK);
  ASSERT_EQ(DOSU_addPDF(document, target_.c_str()), DOSU_OK);
  const std::string away = dir_.File("away.pdf");
  for (const std::string* held : {&source_, &target_}) {
    SetLastError(0);
    EXPECT_FALSE(MoveFileA(held->c_str(), away.c_str())) << *held;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << *held;
    EXPECT_FALSE(DeleteFileA(held->c_str())) << *held;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << *held;
  }
  EXPECT_EQ(DOSU_close(&document), DOSU_OK);
  EXPECT_TRUE(MoveFileA(target_.c_str(), away.c_str())) << "free once closed";
}

// Two processes merging into one target at once, round after round, the
// second starting a little later each round so that it meets every step of
// the first: a call either merges or fails, and none loses a page. Every
// call that reports 0 has its pages in the final target, and the former
// target's pages are in it too, or, where a call reported -2, whole in its
// temporary file.
TEST_F(AddPdfTest, TwoProcessesOnOneTargetLoseNothing) {
  constexpr int kRounds = 60;
  const std::string sources[2] = {dir_.File("a.pdf"), dir_.File("b.pdf")};
  MakePdf(sources[0], "A", 1);
  MakePdf(sources[1], "B", 1);
  int bothMerged = 0, oneMerged = 0, lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    MakePdf(target_, "T", 2);
    const Bytes former = ReadFile(target_);
    int start[2], results[2][2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(::pipe(results[i]), 0);
      children[i] = ::fork();
      if (children[i] == 0) {
        char go;
        (void)!::read(start[0], &go, 1);
        if (i == 1) std::this_thread::sleep_for(std::chrono::microseconds(150 * (round % 30)));
        const int result = AddPDF(sources[i], target_);
        (void)!::write(results[i][1], &result, sizeof result);
        ::_exit(0);
      }
    }
    (void)!::write(start[1], "gg", 2);
    int result[2] = {-100, -100};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(::read(results[i][0], &result[i], sizeof result[i]),
                static_cast<ssize_t>(sizeof result[i]));
      ::waitpid(children[i], nullptr, 0);
      ::close(results[i][0]);
      ::close(results[i][1]);
    }
    ::close(start[0]);
    ::close(start[1]);

    std::vector<std::string> tags;
    try {
      tags = PageTags(target_);
    } catch (...) {
    }
    auto has = [&](const std::string& tag) {
      return std::find(tags.begin(), tags.end(), tag) != tags.end();
    };
    bool formerKept = has("T1") && has("T2");
    std::set<std::string> names = dir_.List();
    for (const auto& name : names) {
      if (name.compare(0, 3, "vak") != 0) continue;
      EXPECT_TRUE(result[0] == VAVEDAD_ADDPDF_NOT_RESTORED ||
                  result[1] == VAVEDAD_ADDPDF_NOT_RESTORED)
          << name << " left";
      formerKept = formerKept || ReadFile(dir_.File(name)) == former;
      std::remove(dir_.File(name).c_str());
    }
    EXPECT_TRUE(formerKept) << "results " << result[0] << ", " << result[1];
    lost += !formerKept;
    for (int i = 0; i < 2; ++i) {
      if (result[i] == 0) {
        EXPECT_TRUE(has(i == 0 ? "A1" : "B1")) << "call " << i << " reported a merge";
      }
    }
    bothMerged += result[0] == 0 && result[1] == 0;
    oneMerged += (result[0] == 0) != (result[1] == 0);
  }
  std::cout << "[ figures  ] " << kRounds << " rounds: both merged in " << bothMerged << ", one in "
            << oneMerged << ", the former target lost in " << lost << "\n";
}

// The merged file is the target document: it keeps the former target's
// permissions and, where the process may give them, its owner and group,
// whatever the source's were.
TEST_F(AddPdfTest, TheMergeKeepsTheFormerTargetsPermissionsOwnerAndGroup) {
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(source_.c_str(), 0600), 0);
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
  } cases[] = {{0644, 1234, 2345}, {0640, 0, 2345}, {0444, 1234, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    MakePdf(target_, "T", 2);
    ASSERT_EQ(::chmod(target_.c_str(), c.mode), 0);
    if (root) {
      ASSERT_EQ(::chown(target_.c_str(), c.owner, c.group), 0);
    }
    ASSERT_EQ(AddPDF(source_, target_), 0);
    EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 2)));
    struct stat st;
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (root) {
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_gid, c.group);
    }
    ::chmod(target_.c_str(), 0644);
  }
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
}

// A link at the target's name is itself moved aside, so the merge takes its
// place as a file of its own and the file it named keeps its bytes; a hard
// link's other names keep the former target's bytes likewise.
TEST_F(AddPdfTest, ALinkedTargetGivesWayToTheMerge) {
  const std::string named = dir_.File("named.pdf");
  MakePdf(named, "T", 2);
  const Bytes namedBytes = ReadFile(named);
  ASSERT_EQ(::chmod(named.c_str(), 0640), 0);
  std::remove(target_.c_str());
  ASSERT_EQ(::symlink("named.pdf", target_.c_str()), 0);
  ASSERT_EQ(AddPDF(source_, target_), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(target_));
  EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 2)));
  struct stat st;
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the permissions of the file the link named";
  EXPECT_EQ(ReadFile(named), namedBytes);

  std::remove(target_.c_str());
  ASSERT_EQ(::link(named.c_str(), target_.c_str()), 0);
  ASSERT_EQ(AddPDF(source_, target_), 0);
  EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 2)));
  EXPECT_EQ(ReadFile(named), namedBytes);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"named.pdf", "s.pdf", "t.pdf"}));
}

// A merge that succeeded but whose former target cannot be deleted leaves
// no whole former target beside it, which a host recovering after a crash
// would take for a call that did not finish and move back over the merge.
TEST_F(AddPdfTest, AFormerTargetThatCannotBeDeletedIsNotLeftBesideTheMerge) {
  for (DWORD error : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    SCOPED_TRACE("error " + std::to_string(error));
    MakePdf(target_, "T", 2, Options().Form().Outline());
    target_bytes_ = ReadFile(target_);
    int result;
    {
      FaultInjector faults;
      // The first delete is of the reserved name; the rest fail.
      faults.FailCall(Call::DeleteFileA, 2, error, true);
      result = AddPDF(source_, target_);
    }
    for (const auto& name : dir_.List()) {
      if (name.compare(0, 3, "vak") != 0) continue;
      const Bytes left = ReadFile(dir_.File(name));
      EXPECT_TRUE(left.empty() || result == VAVEDAD_ADDPDF_NOT_RESTORED)
          << name << " holds " << left.size() << " bytes after " << result;
      std::remove(dir_.File(name).c_str());
    }
    if (result == 0) {
      EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 2)));
    } else if (result != -2) {
      EXPECT_EQ(ReadFile(target_), target_bytes_) << result;
    }
    EXPECT_EQ(ReadFile(source_), source_bytes_);
  }
}

// A source that is no regular file is refused as a copy of one is, with the
// target put back: a copy of /dev/zero once ran until the disk was full. A
// file-size limit keeps such a copy short here.
TEST_F(AddPdfTest, ASourceThatIsNoRegularFileIsRefused) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const testutil::FileSizeLimit limit(1 << 20);
  ASSERT_TRUE(limit.Set());
  const int fromDevice = AddPDF("/dev/zero", target_);
  const int fromFifo = AddPDF(fifo, target_);
  EXPECT_EQ(fromDevice, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(fromFifo, static_cast<int>(ERROR_ACCESS_DENIED));
  std::remove(fifo.c_str());
  ExpectUntouched();
}

}  // namespace
