// AddPDF through the real PDF library with every counted platform call
// failing in turn, transiently and persistently: on a merge that succeeds,
// and on merges that the PDF library refuses, so that the calls putting the
// former target back are failed too.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dosu/dosu.h"
#include "hardening/hardening_support.h"
#include "pdf_maker.h"
#include "support/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using hardening::FaultRun;
using hardening::Held;
using hardening::HeldNow;
using testutil::Bytes;
using testutil::ReadFile;

constexpr int kNotRestored = -2;
constexpr int kOpenFailed = static_cast<int>(0x80020009u);

// `copy_error`: the code the failed copy gives, the one injected.
bool DocumentedResult(int result, DWORD copy_error) {
  return result == 0 || result == -1 || result == kNotRestored || result == static_cast<int>(copy_error) ||
         result == kOpenFailed || (result <= DOSU_E_ARGUMENT && result >= DOSU_E_INTERNAL);
}

struct Scenario {
  const char* name;
  std::function<void(const std::string& source, const std::string& target)> make;
  int result;  // without a fault
};

const Scenario kScenarios[] = {
    {"merged",
     [](auto& s, auto& t) {
       pdfmaker::MakePdf(s, "S", 3);
       pdfmaker::MakePdf(t, "T", 2, pdfmaker::Options().Form().Outline());
     },
     0},
    {"source no PDF",
     [](auto& s, auto& t) {
       testutil::WriteFile(s, std::string("plain text\n"));
       pdfmaker::MakePdf(t, "T", 2);
     },
     kOpenFailed},
    {"target no PDF",
     [](auto& s, auto& t) {
       pdfmaker::MakePdf(s, "S", 3);
       testutil::WriteFile(t, std::string("plain text\n"));
     },
     DOSU_E_NOT_PDF},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class AddPdfFaultTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(AddPdfFaultTest, EveryCallFailingInTurnLosesNothingAndLeavesNothing) {
  const Scenario& scenario = GetParam();
  testutil::TempDir dir;
  const std::string source = dir.File("s.pdf"), target = dir.File("t.pdf");
  scenario.make(source, target);
  const Bytes sourceBytes = ReadFile(source), targetBytes = ReadFile(target);
  const std::set<std::string> files{"s.pdf", "t.pdf"};

  auto mergeOnce = [&](int n, bool persistent, DWORD error) {
    testutil::WriteFile(target, targetBytes);
    const Held before = HeldNow();
    int result = 1;
    const FaultRun run = hardening::RunFaulted(n, persistent, error, [&] {
      CFileExporter exporter;
      result = exporter.AddPDF(const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str()));
    });
    SCOPED_TRACE(run.Describe() + " -> " + std::to_string(result));
    if (!run.Reached()) {
      EXPECT_EQ(result, scenario.result);
    }
    const Held after = HeldNow();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(ReadFile(source), sourceBytes);
    EXPECT_TRUE(DocumentedResult(result, error)) << result;
    // Without the target's path in the buffer there is no directory for a
    // temporary name.
    if (run.FailedCalls("lstrcpyA") > 0) {
      EXPECT_EQ(result, -1);
    }

    const auto names = dir.List();
    const auto vak = hardening::VakFiles(names);
    std::set<std::string> others = names;
    for (const auto& name : vak) others.erase(name);
    if (result == 0) {
      EXPECT_EQ(pdfmaker::QpdfCheck(target), 0);
      EXPECT_EQ(pdfmaker::QpdfPages(target), 5);
      EXPECT_EQ(pdfmaker::PageTags(target), pdfmaker::Concat(pdfmaker::Tags("S", 3), pdfmaker::Tags("T", 2)));
    } else if (result == kNotRestored) {
      // Only when every call from the restore on failed: the former target
      // is whole in the one temporary file, and targetPdf is free or holds
      // what could not be removed: the copy of the source, or a part of it,
      // or the merge that could not be undone.
      EXPECT_TRUE(persistent);
      if (testutil::Exists(target)) {
        const Bytes left = ReadFile(target);
        const bool partOfCopy = left.size() <= sourceBytes.size() &&
                                std::equal(left.begin(), left.end(), sourceBytes.begin());
        EXPECT_TRUE(partOfCopy || pdfmaker::PageTags(target) ==
                                      pdfmaker::Concat(pdfmaker::Tags("S", 3), pdfmaker::Tags("T", 2)))
            << left.size() << " bytes";
      }
      EXPECT_EQ(vak.size(), 1u);
      if (vak.size() == 1) {
        EXPECT_EQ(ReadFile(dir.File(vak[0])), targetBytes);
      }
      others.insert("t.pdf");
      EXPECT_EQ(others, files);
      return run;
    } else {
      EXPECT_EQ(ReadFile(target), targetBytes);
    }
    EXPECT_EQ(others, files);
    // A temporary file stays only where the deletes meant for it failed,
    // and then only the empty reserved one: never a whole former target
    // beside a merge, which would read as a call that did not finish.
    if (!vak.empty()) {
      EXPECT_EQ(vak.size(), 1u);
      EXPECT_TRUE(persistent);
      EXPECT_GT(run.FailedCalls("DeleteFileA"), 0);
      if (vak.size() == 1) {
        EXPECT_TRUE(ReadFile(dir.File(vak[0])).empty()) << "after " << result;
      }
    }
    return run;
  };

  const FaultRun clean = mergeOnce(0, false, ERROR_SUCCESS);
  ASSERT_GT(clean.calls, 0);
  // A full disk, and a copy that finds a file at the target's name (which
  // is put back without removing what stands there).
  for (DWORD error : {ERROR_DISK_FULL, ERROR_FILE_EXISTS}) {
    for (bool persistent : {false, true}) {
      int runs = 0;
      for (int n = 1;; ++n) {
        ++runs;
        // Each run starts from the two files alone.
        for (const auto& name : dir.List())
          if (!files.count(name)) std::remove(dir.File(name).c_str());
        if (!mergeOnce(n, persistent, error).Reached()) break;
      }
      EXPECT_EQ(runs, clean.calls + 1);
      hardening::PrintFigures(std::string("AddPDF, ") + scenario.name + ", error " +
                                  std::to_string(error) +
                                  (persistent ? ", persistent" : ", transient"),
                              clean.calls, runs);
    }
  }
  std::cout << "[ trace    ] " << clean.Describe() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AddPdfFaultTest, ::testing::ValuesIn(kScenarios),
                         hardening::CaseName());

}  // namespace
