// AddPDF in a child process that ends abruptly, for every point where it can:
// _exit from the fault seam right after its nth counted call (vavedad's
// Win32 calls and the PDF library's own), for every n until a run
// completes, on a merge and on one the PDF library refuses; and SIGKILL at
// moments spread over a larger merge, which reach inside the PDF library
// where the seam sees no call. After every crash the target holds the
// former document or the whole merge, byte for byte, and the next call
// merges into it, keeps every page and takes away whatever the crash left
// beside it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardening/hardening_support.h"
#include "testing/faults/fault_points.h"
#include "testing/faults/sibling_fault_injector.h"
#include "testing/faults/win32_fault_injector.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using testutil::Bytes;
using testutil::ReadFile;

constexpr int kCrashed = 77;
constexpr int kNoCrash = 0;

// Starts AddPDF in a child that ends after its nth counted call (never, for
// kNoCrash). The child exits with kCrashed there, or with 0 / 1 for a merge
// that completed / failed.
pid_t StartMerge(const std::string& source, const std::string& target, int n) {
  std::cout.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    int result;
    {
      win32::faults::FaultInjector faults;
      siblings::faults::SiblingFaultInjector library_calls;  // counted too, so crashed after
      if (n != kNoCrash) faults.Apply(hardening::FaultPlan::ExitAfter(n, kCrashed));
      CFileExporter exporter;
      result =
          exporter.AddPDF(const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str()));
    }
    _exit(result == 0 ? 0 : 1);
  }
  return pid;
}

// The child's exit code, or -1 if it was killed or not there.
int Wait(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class Files {
 public:
  Files(const testutil::TempDir& dir, const Bytes& former, const Bytes& source, int former_pages,
        int merged_pages)
      : dir_(dir),
        former_(former),
        source_(source),
        former_pages_(former_pages),
        merged_pages_(merged_pages) {}

  // What a file holds, in words, for the record of each crash point.
  std::string Holding(const std::string& path) const {
    if (!testutil::Exists(path)) return "absent";
    const Bytes bytes = ReadFile(path);
    if (bytes.empty()) return "empty";
    if (bytes == former_) return "the former target";
    if (bytes == source_) return "a copy of the source";
    if (pdfmaker::QpdfCheck(path) == 0 && pdfmaker::QpdfPages(path) == merged_pages_)
      return "the merge";
    return "something else";
  }

  // Checks the directory after a crash and returns what it held, in words:
  // the target is the former document or the whole merge, and beside it
  // stand at most the files a replacement leaves.
  std::string CheckAfterCrash() const {
    EXPECT_EQ(ReadFile(dir_.File("s.pdf")), source_);
    std::set<std::string> others = dir_.List();
    const auto left = hardening::Leftovers(others);
    for (const auto& name : left) others.erase(name);
    EXPECT_EQ(others, (std::set<std::string>{"s.pdf", "t.pdf"}));
    const std::string at_target = Holding(dir_.File("t.pdf"));
    EXPECT_TRUE(at_target == "the former target" || at_target == "the merge") << at_target;
    std::string words = "target holds " + at_target;
    for (const auto& name : left) words += "; " + name.substr(0, 6) + "... left";
    return words;
  }

  // The next call, as a host makes it after a restart: it merges into what
  // the crash left (or is refused as before), keeps every page, and takes
  // away what the crash left beside the target.
  void NextCallRecovers(bool refused) const {
    const std::string target = dir_.File("t.pdf");
    const bool merged = Holding(target) == "the merge";
    CFileExporter exporter;
    std::string source = dir_.File("s.pdf");
    const int result = exporter.AddPDF(&source[0], const_cast<char*>(target.c_str()));
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
    if (refused) {
      EXPECT_EQ(result, VAVEDAD_ADDPDF_OPEN_FAILED);
      EXPECT_EQ(Holding(target), "the former target");
      return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pdfmaker::QpdfCheck(target), 0);
    const int pages = merged_pages_ + (merged ? merged_pages_ - former_pages_ : 0);
    EXPECT_EQ(pdfmaker::QpdfPages(target), pages);
  }

 private:
  const testutil::TempDir& dir_;
  const Bytes& former_;
  const Bytes& source_;
  int former_pages_;
  int merged_pages_;
};

TEST(AddPdfCrashTest, ACrashAfterAnyCallLeavesTheFormerTargetOrTheMerge) {
  // The merge written as an update and written whole (the source carries
  // more update sections than DOSU appends to), and a merge the PDF library
  // refuses (the source is no PDF), whose last calls put the former target
  // back.
  enum class Kind { kUpdate, kWhole, kRefused };
  for (Kind kind : {Kind::kUpdate, Kind::kWhole, Kind::kRefused}) {
    const bool refused = kind == Kind::kRefused;
    const char* name = kind == Kind::kUpdate  ? "merge"
                       : kind == Kind::kWhole ? "merge whole"
                                              : "refused merge";
    SCOPED_TRACE(name);
    testutil::TempDir dir;
    const std::string source = dir.File("s.pdf"), target = dir.File("t.pdf");
    if (refused) {
      testutil::WriteFile(source, std::string("plain text\n"));
    } else {
      pdfmaker::MakePdf(source, "S", 3);
      if (kind == Kind::kWhole) pdfmaker::AppendEmptyUpdates(source, 16);
    }
    pdfmaker::MakePdf(target, "T", 2, pdfmaker::Options().Form().Outline());
    const Bytes source_bytes = ReadFile(source), former = ReadFile(target);
    const Files files(dir, former, source_bytes, 2, 5);

    // A crash after call n, checked and recovered from; false where the run
    // completed before its nth call, so that every point has been tried.
    auto crash_after = [&](int n) {
      SCOPED_TRACE("crash after call " + std::to_string(n));
      testutil::WriteFile(target, former);
      const int status = Wait(StartMerge(source, target, n));
      if (status != kCrashed) {
        EXPECT_EQ(status, refused ? 1 : 0);
        EXPECT_EQ(files.Holding(target), refused ? "the former target" : "the merge");
        EXPECT_EQ(dir.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
        return false;
      }
      std::cout << "[ crash    ] " << name << ", after call " << n << ": "
                << files.CheckAfterCrash() << "\n";
      files.NextCallRecovers(refused);
      return true;
    };
    // Every run but the last crashed.
    const int crashes = testutil::ForEachFaultPoint(crash_after) - 1;
    EXPECT_GT(crashes, 0);
    std::cout << "[ figures  ] AddPDF " << name << " crash points tried: " << crashes << "\n";
  }
}

// Kills at moments spread evenly over a merge of a few hundred pages, so
// that most land inside the PDF library's reading and writing.
TEST(AddPdfCrashTest, AKillAtAnyMomentOfALargeMergeLeavesTheFormerTargetOrTheMerge) {
  constexpr int kMoments = 24;
  testutil::TempDir dir;
  const std::string source = dir.File("s.pdf"), target = dir.File("t.pdf");
  pdfmaker::MakePdf(source, "S", 150, pdfmaker::Options().TextLines(20));
  pdfmaker::MakePdf(target, "T", 150, pdfmaker::Options().TextLines(20).Form().Outline());
  const Bytes source_bytes = ReadFile(source), former = ReadFile(target);
  const Files files(dir, former, source_bytes, 150, 300);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(StartMerge(source, target, kNoCrash)), 0);
  const auto length = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(files.Holding(target), "the merge");

  std::map<std::string, int> seen;
  for (int k = 0; k < kMoments; ++k) {
    testutil::WriteFile(target, former);
    const auto delay = length * k / kMoments;
    SCOPED_TRACE("kill after " +
                 std::to_string(std::chrono::duration<double, std::milli>(delay).count()) + " ms");
    const pid_t pid = StartMerge(source, target, kNoCrash);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    const timespec pause{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
    Wait(pid);
    ++seen[files.CheckAfterCrash()];
    files.NextCallRecovers(false);
  }
  std::cout << "[ figures  ] AddPDF killed at " << kMoments << " moments over "
            << std::chrono::duration<double, std::milli>(length).count() << " ms:\n";
  for (const auto& [words, count] : seen)
    std::cout << "[ crash    ]   " << count << " x " << words << "\n";
}

// A call of one user killed while it holds the lock leaves a lock file
// that, made under the usual umask, no other user may open for writing;
// the next call of a user who may write the target, as a host of theirs
// makes it, takes it over: it merges, keeps every page and leaves nothing
// beside the target, where it once found no lock to be had, for good.
TEST(AddPdfCrashTest, ALockFileLeftByAnotherUsersKilledCallIsTakenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may act as two users";
  testutil::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string source = dir.File("s.pdf"), target = dir.File("t.pdf");
  pdfmaker::MakePdf(source, "S", 3);
  pdfmaker::MakePdf(target, "T", 2);
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  const Bytes former = ReadFile(target);

  // This process's call, ended after the first of its calls that leaves
  // its lock file behind.
  const mode_t umask = ::umask(022);
  bool left = false;
  for (int n = 1; n <= 50 && !left; ++n) {
    testutil::WriteFile(target, former);
    ASSERT_EQ(Wait(StartMerge(source, target, n)), kCrashed) << n;
    for (const std::string& name : hardening::Leftovers(dir.List()))
      left = left || (name.size() > 4 && name.compare(name.size() - 4, 4, ".lck") == 0);
  }
  ::umask(umask);
  ASSERT_TRUE(left);
  const int pages = pdfmaker::QpdfPages(target);
  const Bytes crashed = ReadFile(target);
  const std::set<std::string> leftovers = dir.List();

  // The other user's call, with its nth call of `fault` failing (none: 0).
  auto merge_as_another_user = [&](win32::Call fault, int nth) {
    return testutil::AsAnotherUser([&] {
      win32::faults::FaultInjector faults;
      if (nth > 0) faults.FailCall(fault, nth, ERROR_ACCESS_DENIED);
      CFileExporter exporter;
      return exporter.AddPDF(const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str())) &
             0xFF;
    });
  };
  // The lock file's holder cannot be waited for, or the file not removed:
  // refused, with the target and the lock file as they were.
  for (win32::Call fault : {win32::Call::LockFileEx, win32::Call::DeleteFileA}) {
    EXPECT_EQ(merge_as_another_user(fault, 1), VAVEDAD_ADDPDF_NOTHING_TOUCHED & 0xFF);
    EXPECT_EQ(ReadFile(target), crashed);
    EXPECT_EQ(dir.List(), leftovers);
  }
  EXPECT_EQ(merge_as_another_user(win32::Call::DeleteFileA, 0), 0);
  EXPECT_EQ(pdfmaker::QpdfCheck(target), 0);
  EXPECT_EQ(pdfmaker::QpdfPages(target), pages + 3);
  EXPECT_EQ(dir.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
}

}  // namespace
