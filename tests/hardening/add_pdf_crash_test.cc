// AddPDF in a child process that ends abruptly (_exit from the fault seam)
// right after its nth counted platform call, for every n until a run
// completes. After every crash the former target's bytes are at targetPdf or
// in the one "vak" temporary file beside it, and a host that follows the
// recovery rule below gets back a consistent target.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardening/hardening_support.h"
#include "pdf_maker.h"
#include "support/test_util.h"
#include "vavedad/vavedad.h"
#include "win32/testing/fault_injector.h"

namespace {

using testutil::Bytes;
using testutil::ReadFile;

constexpr int kCrashed = 77;

// Runs AddPDF in a child that ends after the nth counted call; the child's
// exit code: kCrashed, or 0 / 1 for a merge that completed / failed.
int MergeInChild(const std::string& source, const std::string& target, int n) {
  std::cout.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    int result;
    {
      sys::testing::FaultInjector faults;
      faults.ExitAfterNthCall(n, kCrashed);
      CFileExporter exporter;
      result = exporter.AddPDF(const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str()));
    }
    _exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What a file holds, in words, for the record of each crash point.
std::string Holding(const std::string& path, const Bytes& former, const Bytes& source) {
  if (!testutil::Exists(path)) return "absent";
  const Bytes bytes = ReadFile(path);
  if (bytes.empty()) return "empty";
  if (bytes == former) return "the former target";
  if (bytes == source) return "a copy of the source";
  if (hardening::QpdfCheck(path) == 0 && hardening::QpdfPages(path) == 5) return "the merge";
  return "something else";
}

// The host's recovery after a crash: a non-empty "vak" file holds the former
// target, so it goes back in targetPdf's place; an empty one is only a
// reserved name and is deleted.
void Recover(const testutil::TempDir& dir, const std::string& target) {
  for (const auto& name : hardening::VakFiles(dir.List())) {
    const std::string path = dir.File(name);
    if (!ReadFile(path).empty()) {
      std::remove(target.c_str());
      ASSERT_EQ(std::rename(path.c_str(), target.c_str()), 0);
    } else {
      std::remove(path.c_str());
    }
  }
}

TEST(AddPdfCrashTest, ACrashAfterAnyCallLeavesTheFormerTargetRecoverable) {
  testutil::TempDir dir;
  const std::string source = dir.File("s.pdf"), target = dir.File("t.pdf");
  pdfmaker::MakePdf(source, "S", 3);
  pdfmaker::MakePdf(target, "T", 2, pdfmaker::Options().Form().Outline());
  const Bytes sourceBytes = ReadFile(source), former = ReadFile(target);

  int crashes = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("crash after call " + std::to_string(n));
    testutil::WriteFile(target, former);
    const int status = MergeInChild(source, target, n);
    if (status != kCrashed) {
      // The run completed before the nth call: every point has been tried.
      EXPECT_EQ(status, 0);
      EXPECT_EQ(Holding(target, former, sourceBytes), "the merge");
      EXPECT_EQ(dir.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
      break;
    }
    ++crashes;

    EXPECT_EQ(ReadFile(source), sourceBytes);
    const auto names = dir.List();
    const auto vak = hardening::VakFiles(names);
    std::set<std::string> others = names;
    for (const auto& name : vak) others.erase(name);
    ASSERT_LE(vak.size(), 1u);
    EXPECT_TRUE(others == (std::set<std::string>{"s.pdf", "t.pdf"}) ||
                others == (std::set<std::string>{"s.pdf"}));
    const std::string atTarget = Holding(target, former, sourceBytes);
    const std::string inVak = vak.empty() ? "none" : Holding(dir.File(vak[0]), former, sourceBytes);
    // Either the former target is whole somewhere, or the merge that holds
    // its pages is complete and the temporary file already gone.
    EXPECT_TRUE(atTarget == "the former target" || inVak == "the former target" ||
                (atTarget == "the merge" && vak.empty()))
        << "target: " << atTarget << ", vak file: " << inVak;
    std::cout << "[ crash    ] after call " << n << ": target holds " << atTarget
              << "; vak file: " << inVak << "\n";

    Recover(dir, target);
    EXPECT_EQ(dir.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
    const std::string recovered = Holding(target, former, sourceBytes);
    EXPECT_TRUE(recovered == "the former target" || recovered == "the merge") << recovered;
  }
  EXPECT_GT(crashes, 0);
  std::cout << "[ figures  ] AddPDF crash points tried: " << crashes << "\n";
}

}  // namespace
