// AddPDF with our DOSU on PDFs made here, each page showing its file and
// number, and faults injected through the platform table.
#include <unistd.h>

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
#include "pdf_maker.h"
#include "pdf_reader.h"
#include "support/test_util.h"
#include "vavedad/vavedad.h"
#include "win32/testing/fault_injector.h"

namespace {

using pdfmaker::Concat;
using pdfmaker::MakePdf;
using pdfmaker::Options;
using pdfmaker::PageTags;
using pdfmaker::QpdfCheck;
using pdfmaker::Tags;
using sys::Call;
using sys::testing::FaultInjector;
using testutil::Bytes;
using testutil::ReadFile;
using testutil::TempDir;

constexpr int kOpenFailed = static_cast<int>(0x80020009u);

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
  const Options everything = Options()
                                 .Form("name", 2)
                                 .RichOutline()
                                 .PageLinks()
                                 .NamedDests()
                                 .Labels({{0, "/D", "X-"}})
                                 .Tagged()
                                 .Layers()
                                 .Attachments()
                                 .JavaScript();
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
  EXPECT_EQ(AddPDF(source_, missing), -1);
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
       [&](auto& p) { testutil::WriteFile(p, Bytes(good.begin(), good.begin() + good.size() / 3)); },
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
       [](auto& p) { MakePdf(p, "E", 1, Options().Encrypt("secret", "owner")); },
       DOSU_E_ENCRYPTED},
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
    EXPECT_EQ(AddPDF(source_, target_), kOpenFailed);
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
      {"the temporary name", Call::GetTempFileNameA, 1, ERROR_ACCESS_DENIED, -1},
      {"the move aside", Call::MoveFileA, 1, ERROR_ACCESS_DENIED, -1},
      {"the copy", Call::CopyFileA, 1, ERROR_DISK_FULL, static_cast<int>(ERROR_DISK_FULL)},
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
    EXPECT_EQ(AddPDF(source_, target_), -2);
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
    threads.emplace_back([&, i] { results[i] = AddPDF(source_, dir_.File("t" + std::to_string(i) + ".pdf")); });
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

}  // namespace
