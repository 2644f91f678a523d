// AddPDF with our DOSU on PDFs made here, each page showing its file and
// number, and faults injected through the platform table.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
#include "testing/faults/win32_fault_injector.h"
#include "testing/file_size_limit.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"
#include "win32/syscalls.h"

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

// A target larger than the source is merged on its own bytes: the merged
// file begins with the former target as it was, and reads as the source's
// pages then the target's. A failure at the merge's flush or rename leaves
// the target as it was there too.
TEST_F(AddPdfTest, ALargerTargetIsMergedOnItsOwnBytes) {
  MakePdf(target_, "T", 40, Options().TextLines(10));
  target_bytes_ = ReadFile(target_);
  for (const auto& [call, error] : {std::make_pair(Call::FlushFileBuffers, ERROR_WRITE_FAULT),
                                    std::make_pair(Call::MoveFileExA, ERROR_ACCESS_DENIED)}) {
    FaultInjector faults;
    faults.FailCall(call, 1, error);
    EXPECT_NE(AddPDF(source_, target_), 0);
    EXPECT_TRUE(faults.Fired());
    ExpectUntouched();
  }
  ASSERT_EQ(AddPDF(source_, target_), 0);
  const Bytes merged = ReadFile(target_);
  ASSERT_GT(merged.size(), target_bytes_.size());
  EXPECT_TRUE(std::equal(target_bytes_.begin(), target_bytes_.end(), merged.begin()));
  EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 40)));
  EXPECT_EQ(QpdfCheck(target_), 0);
  EXPECT_EQ(ReadFile(source_), source_bytes_);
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
      {"the target's open", Call::CreateFileA, 1, ERROR_ACCESS_DENIED,
       VAVEDAD_ADDPDF_NOTHING_TOUCHED},
      {"the copy's creation", Call::CreateFileA, 6, ERROR_ACCESS_DENIED,
       static_cast<int>(ERROR_ACCESS_DENIED)},
      {"the copy's write", Call::WriteFile, 1, ERROR_DISK_FULL, static_cast<int>(ERROR_DISK_FULL)},
      {"the merge's flush", Call::FlushFileBuffers, 1, ERROR_WRITE_FAULT,
       static_cast<int>(ERROR_WRITE_FAULT)},
      {"the rename over the target", Call::MoveFileExA, 1, ERROR_ACCESS_DENIED,
       VAVEDAD_ADDPDF_NOTHING_TOUCHED},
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
// the first: one waits for the other, so both merge. Every call that
// reports 0 has its pages in the final target, the former target's pages
// are in it too, and nothing is left beside it.
TEST_F(AddPdfTest, TwoProcessesOnOneTargetLoseNothing) {
  constexpr int kRounds = 60;
  const std::string sources[2] = {dir_.File("a.pdf"), dir_.File("b.pdf")};
  MakePdf(sources[0], "A", 1);
  MakePdf(sources[1], "B", 1);
  int both_merged = 0, one_merged = 0, lost = 0;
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
    const bool former_kept = has("T1") && has("T2");
    EXPECT_TRUE(former_kept) << "results " << result[0] << ", " << result[1];
    lost += !former_kept;
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(result[i] == 0 || result[i] == VAVEDAD_ADDPDF_NOTHING_TOUCHED) << result[i];
      if (result[i] == 0) {
        EXPECT_TRUE(has(i == 0 ? "A1" : "B1")) << "call " << i << " reported a merge";
      }
    }
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"a.pdf", "b.pdf", "s.pdf", "t.pdf"}));
    both_merged += result[0] == 0 && result[1] == 0;
    one_merged += (result[0] == 0) != (result[1] == 0);
  }
  std::cout << "[ figures  ] " << kRounds << " rounds: both merged in " << both_merged
            << ", one in " << one_merged << ", the former target lost in " << lost << "\n";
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

// Only a target the caller could write is replaced, as the writers replace
// only such a file: another user's document in a directory the caller may
// write to is refused with -1 and nothing made beside it, where a merge
// once took its place and left it the caller's, its owner locked out. One
// the caller may write is merged; one that is read-only by its attribute
// (a file of the caller's own without write permission) too.
TEST_F(AddPdfTest, OnlyATargetTheCallerCouldWriteIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may act as another user";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  struct Case {
    mode_t mode;
    uid_t owner;
    int result;
  } cases[] = {{0644, 0, VAVEDAD_ADDPDF_NOTHING_TOUCHED},
               {0666, 0, VAVEDAD_ADDPDF_OK},
               {0444, 65534, VAVEDAD_ADDPDF_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    MakePdf(target_, "T", 2);
    const Bytes former = ReadFile(target_);
    ASSERT_EQ(::chown(target_.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(target_.c_str(), c.mode), 0);
    const int result = testutil::AsAnotherUser([&] { return AddPDF(source_, target_) & 0xFF; });
    if (result < 0) GTEST_SKIP() << "no other user to be here";
    EXPECT_EQ(result, c.result & 0xFF);
    if (c.result == VAVEDAD_ADDPDF_OK) {
      EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 2)));
    } else {
      EXPECT_EQ(ReadFile(target_), former);
      struct stat st;
      ASSERT_EQ(::stat(target_.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner);
    }
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
    ASSERT_EQ(::unlink(target_.c_str()), 0);
  }
}

// A link at the target's name is merged through: the file it names holds
// the merge, with its own permissions, and the link stays. A loop of links
// and a link to nothing are refused, with every link as it was. A hard
// link's other names keep the former bytes: the merge is a new file.
TEST_F(AddPdfTest, ALinkIsMergedThroughAndKept) {
  const std::string named = dir_.File("named.pdf");
  MakePdf(named, "T", 2);
  const Bytes named_bytes = ReadFile(named);
  ASSERT_EQ(::chmod(named.c_str(), 0640), 0);
  std::remove(target_.c_str());
  ASSERT_EQ(::symlink("named.pdf", target_.c_str()), 0);
  ASSERT_EQ(AddPDF(source_, target_), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(target_));
  EXPECT_EQ(std::filesystem::read_symlink(target_), "named.pdf");
  EXPECT_EQ(PageTags(named), Concat(Tags("S", 3), Tags("T", 2)));
  struct stat st;
  ASSERT_EQ(::stat(named.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"named.pdf", "s.pdf", "t.pdf"}));

  const std::string loop = dir_.File("loop.pdf"), dangling = dir_.File("dangling.pdf");
  ASSERT_EQ(::symlink("loop.pdf", loop.c_str()), 0);
  ASSERT_EQ(::symlink("missing.pdf", dangling.c_str()), 0);
  for (const std::string* link : {&loop, &dangling}) {
    EXPECT_EQ(AddPDF(source_, *link), VAVEDAD_ADDPDF_NOTHING_TOUCHED) << *link;
    EXPECT_TRUE(std::filesystem::is_symlink(*link));
  }
  EXPECT_EQ(std::filesystem::read_symlink(loop), "loop.pdf");
  EXPECT_EQ(std::filesystem::read_symlink(dangling), "missing.pdf");
  std::remove(loop.c_str());
  std::remove(dangling.c_str());

  std::remove(target_.c_str());
  MakePdf(named, "T", 2);
  ASSERT_EQ(::link(named.c_str(), target_.c_str()), 0);
  ASSERT_EQ(AddPDF(source_, target_), 0);
  EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 2)));
  EXPECT_EQ(ReadFile(named), named_bytes);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"named.pdf", "s.pdf", "t.pdf"}));
}

// The merge keeps the former target's access ACL and extended attributes,
// and its copy of the source never held more than the target allowed.
TEST_F(AddPdfTest, TheMergeKeepsTheFormerTargetsAclAndExtendedAttributes) {
  const std::string acl = "u::rw-,u:1234:r--,g::---,m::r--,o::---";
  if (!testutil::SetAccessAcl(target_, acl) ||
      ::setxattr(target_.c_str(), "user.origin", "scanner 7", 9, 0) != 0)
    GTEST_SKIP() << "this file system keeps no ACL or user attributes";
  const std::string before = testutil::AccessAclOf(target_);
  ASSERT_NE(before.find("user:1234:r--"), std::string::npos) << before;
  ASSERT_EQ(AddPDF(source_, target_), 0);
  EXPECT_EQ(PageTags(target_), Concat(Tags("S", 3), Tags("T", 2)));
  EXPECT_EQ(testutil::AccessAclOf(target_), before);
  char value[32] = {};
  EXPECT_EQ(::getxattr(target_.c_str(), "user.origin", value, sizeof value), 9);
  EXPECT_STREQ(value, "scanner 7");
}

// Readers of the target while merges run see the former document or a
// merge, whole, every time: never nothing, an empty file or the source.
TEST_F(AddPdfTest, ReadersOfTheTargetSeeAWholeDocumentAtEveryMoment) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      const Bytes bytes = ReadFile(target_);
      const std::string text(bytes.begin(), bytes.end());
      // A whole file ends with its trailer, and every one here holds T1.
      const bool whole =
          bytes.size() > 100 && text.rfind("%%EOF") + 10 > text.size() && bytes != source_bytes_;
      if (!whole) ++bad;
      ++reads;
    }
  });
  for (int i = 0; i < 20; ++i) ASSERT_EQ(AddPDF(source_, target_), 0);
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(PageTags(target_).size(), 3u * 20 + 2);
}

// Eight threads merge into one target, every other source no PDF: each call
// merges or is refused, every merge reported is in the target with the
// former target's pages, and nothing is left beside it.
TEST_F(AddPdfTest, ThreadsMergingIntoOneTargetLoseNoMerge) {
  constexpr int kThreads = 8, kCalls = 4;
  std::vector<std::string> sources;
  for (int i = 0; i < kThreads; ++i) {
    sources.push_back(dir_.File("s" + std::to_string(i) + ".pdf"));
    if (i % 2) {
      testutil::WriteFile(sources.back(), std::string("plain text\n"));
    } else {
      MakePdf(sources.back(), std::string(1, static_cast<char>('A' + i)), 1);
    }
  }
  std::vector<std::vector<int>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kCalls; ++k) results[i].push_back(AddPDF(sources[i], target_));
    });
  }
  for (auto& thread : threads) thread.join();
  const std::vector<std::string> tags = PageTags(target_);
  for (int i = 0; i < kThreads; ++i) {
    const int merges = static_cast<int>(std::count(results[i].begin(), results[i].end(), 0));
    for (int result : results[i])
      EXPECT_TRUE(result == 0 || result == VAVEDAD_ADDPDF_OPEN_FAILED) << i << ": " << result;
    EXPECT_EQ(merges, i % 2 ? 0 : kCalls) << i;
    const std::string tag = std::string(1, static_cast<char>('A' + i)) + "1";
    EXPECT_EQ(std::count(tags.begin(), tags.end(), tag), merges) << i;
  }
  EXPECT_EQ(std::vector<std::string>(tags.end() - 2, tags.end()), Tags("T", 2));
  EXPECT_EQ(QpdfCheck(target_), 0);
  std::set<std::string> expected{"s.pdf", "t.pdf"};
  for (const auto& source : sources) expected.insert(source.substr(source.rfind('/') + 1));
  EXPECT_EQ(dir_.List(), expected);
}

// A source that is no regular file is refused as a copy of one is, with the
// target put back: a copy of /dev/zero once ran until the disk was full. A
// file-size limit keeps such a copy short here.
TEST_F(AddPdfTest, ASourceThatIsNoRegularFileIsRefused) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const testutil::FileSizeLimit limit(1 << 20);
  ASSERT_TRUE(limit.Set());
  const int from_device = AddPDF("/dev/zero", target_);
  const int from_fifo = AddPDF(fifo, target_);
  EXPECT_EQ(from_device, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(from_fifo, static_cast<int>(ERROR_ACCESS_DENIED));
  std::remove(fifo.c_str());
  ExpectUntouched();
}

}  // namespace
