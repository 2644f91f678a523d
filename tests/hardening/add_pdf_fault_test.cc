// AddPDF through the real PDF library with every counted platform call
// failing in turn, transiently and persistently.
#include <cstdio>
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

constexpr DWORD kFault = ERROR_DISK_FULL;
constexpr int kNotRestored = -2;
constexpr int kOpenFailed = static_cast<int>(0x80020009u);

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool DocumentedResult(int result) {
  return result == 0 || result == -1 || result == kNotRestored || result == static_cast<int>(kFault) ||
         result == kOpenFailed || (result <= DOSU_E_ARGUMENT && result >= DOSU_E_INTERNAL);
}

TEST(AddPdfFaultTest, EveryCallFailingInTurnLosesNothingAndLeavesNothing) {
  testutil::TempDir dir;
  const std::string source = dir.File("s.pdf"), target = dir.File("t.pdf");
  pdfmaker::MakePdf(source, "S", 3);
  pdfmaker::MakePdf(target, "T", 2, pdfmaker::Options().Form().Outline());
  const Bytes sourceBytes = ReadFile(source), targetBytes = ReadFile(target);
  const std::set<std::string> files{"s.pdf", "t.pdf"};

  auto mergeOnce = [&](int n, bool persistent) {
    testutil::WriteFile(target, targetBytes);
    const Held before = HeldNow();
    int result = 1;
    const FaultRun run = hardening::RunFaulted(n, persistent, kFault, [&] {
      CFileExporter exporter;
      result = exporter.AddPDF(const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str()));
    });
    SCOPED_TRACE(run.Describe() + " -> " + std::to_string(result));
    const Held after = HeldNow();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(ReadFile(source), sourceBytes);
    EXPECT_TRUE(DocumentedResult(result)) << result;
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
      EXPECT_EQ(hardening::QpdfCheck(target), 0);
      EXPECT_EQ(hardening::QpdfPages(target), 5);
      EXPECT_EQ(pdfmaker::PageTags(target), Concat(pdfmaker::Tags("S", 3), pdfmaker::Tags("T", 2)));
    } else if (result == kNotRestored) {
      // Only when every call from the restore on failed: the former target
      // is whole in the one temporary file, and no copy took its name.
      EXPECT_TRUE(persistent);
      EXPECT_FALSE(testutil::Exists(target));
      EXPECT_EQ(others, (std::set<std::string>{"s.pdf"}));
      EXPECT_EQ(vak.size(), 1u);
      if (vak.size() == 1) {
        EXPECT_EQ(ReadFile(dir.File(vak[0])), targetBytes);
      }
      return run;
    } else {
      EXPECT_EQ(ReadFile(target), targetBytes);
    }
    EXPECT_EQ(others, files);
    // A temporary file stays only where the deletes meant for it failed:
    // the empty reserved one, or after a merge the former target.
    if (!vak.empty()) {
      EXPECT_EQ(vak.size(), 1u);
      EXPECT_TRUE(persistent);
      EXPECT_GT(run.FailedCalls("DeleteFileA"), 0);
      if (vak.size() == 1) {
        const Bytes left = ReadFile(dir.File(vak[0]));
        EXPECT_TRUE(left.empty() || (result == 0 && left == targetBytes)) << left.size();
      }
    }
    return run;
  };

  const FaultRun clean = mergeOnce(0, false);
  ASSERT_GT(clean.calls, 0);
  for (bool persistent : {false, true}) {
    int runs = 0;
    for (int n = 1;; ++n) {
      ++runs;
      // Each run starts from the two files alone.
      for (const auto& name : dir.List())
        if (!files.count(name)) std::remove(dir.File(name).c_str());
      if (!mergeOnce(n, persistent).Reached()) break;
    }
    EXPECT_EQ(runs, clean.calls + 1);
    hardening::PrintFigures(std::string("AddPDF") + (persistent ? ", persistent" : ", transient"),
                            clean.calls, runs);
  }
  std::cout << "[ trace    ] " << clean.Describe() << "\n";
}

}  // namespace
