// AddPDF through the real PDF library with every counted call failing in
// turn, vavedad's Win32 calls and the PDF library's own, transiently and
// persistently; the library's calls also interrupted once (EINTR) and its
// writes cut short. On merges that succeed (into a target with an access
// ACL, which is copied, and into a read-only one), and on merges that the
// PDF library refuses, so that the calls putting the former target back are
// failed too.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dosu/dosu.h"
#include "hardening/hardening_support.h"
#include "testing/faults/fault_points.h"
#include "testing/held.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using hardening::FaultPlan;
using hardening::FaultRun;
using testutil::Bytes;
using testutil::Held;
using testutil::HeldNow;
using testutil::ReadFile;

// `copy_error`: the code the failed copy gives, the one injected.
bool DocumentedResult(int result, DWORD copy_error) {
  return result == VAVEDAD_ADDPDF_OK || result == VAVEDAD_ADDPDF_NOTHING_TOUCHED ||
         result == static_cast<int>(copy_error) || result == VAVEDAD_ADDPDF_OPEN_FAILED ||
         (result <= DOSU_E_ARGUMENT && result >= DOSU_E_INTERNAL);
}

// Gives the file an access ACL beyond its permission bits
// (u::rw-,u:1234:r--,g::---,m::r--,o::---), in the form the kernel keeps
// it, so that the merge copies an extended attribute.
bool GiveAccessAcl(const std::string& path) {
  struct AclEntry {
    std::uint16_t tag, permissions;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
  const AclEntry entries[] = {
      {0x01, 6, kNoId}, {0x02, 4, 1234}, {0x04, 0, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}};
  Bytes value;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) value.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(2, 4);  // the format's version
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.permissions, 2);
    put(e.id, 4);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

struct Scenario {
  const char* name;
  std::function<void(const std::string& source, const std::string& target)> make;
  int result;              // without a fault
  bool acl = false;        // the target has an access ACL
  bool read_only = false;  // the target is read-only
};

const Scenario kScenarios[] = {
    // Written as an update of the source's copy, which has the target's
    // access ACL.
    {"merged",
     [](auto& s, auto& t) {
       pdfmaker::MakePdf(s, "S", 3);
       pdfmaker::MakePdf(t, "T", 2, pdfmaker::Options().Form().Outline());
     },
     0, true},
    // Written whole: the source carries more update sections than DOSU
    // appends to; into a read-only target, whose attribute goes for the
    // rename and comes back on the merge.
    {"merged whole",
     [](auto& s, auto& t) {
       pdfmaker::MakePdf(s, "S", 3);
       pdfmaker::AppendEmptyUpdates(s, 16);
       pdfmaker::MakePdf(t, "T", 2, pdfmaker::Options().Form().Outline());
     },
     0, false, true},
    {"source no PDF",
     [](auto& s, auto& t) {
       testutil::WriteFile(s, std::string("plain text\n"));
       pdfmaker::MakePdf(t, "T", 2);
     },
     VAVEDAD_ADDPDF_OPEN_FAILED},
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
  const Bytes source_bytes = ReadFile(source), target_bytes = ReadFile(target);
  const std::set<std::string> files{"s.pdf", "t.pdf"};

  // One merge under `plans`, checked. `error` is the Win32 error injected;
  // `must_succeed(run)` says whether the faults were ones the merge gets
  // through, so that its result is the one without faults.
  auto merge_with = [&](const std::vector<FaultPlan>& plans, DWORD error,
                        const std::function<bool(const FaultRun&)>& must_succeed) {
    ::chmod(target.c_str(), 0644);
    testutil::WriteFile(target, target_bytes);
    if (scenario.acl) GiveAccessAcl(target);
    if (scenario.read_only) ::chmod(target.c_str(), 0444);
    const Held before = HeldNow();
    int result = 1;
    FaultRun run = hardening::RunPlanned(plans, [&] {
      CFileExporter exporter;
      result =
          exporter.AddPDF(const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str()));
    });
    SCOPED_TRACE(run.Describe() + " -> " + std::to_string(result));
    if (!run.fired || must_succeed(run)) {
      EXPECT_EQ(result, scenario.result);
    }
    const Held after = HeldNow();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(ReadFile(source), source_bytes);
    EXPECT_TRUE(DocumentedResult(result, error)) << result;

    // The target holds the merge or its former bytes; beside it only a lock
    // file or a new file (vavedad's or the PDF library's) that the failed
    // call could not remove, which the next call removes.
    if (result == VAVEDAD_ADDPDF_OK) {
      struct stat info;
      EXPECT_EQ(::stat(target.c_str(), &info), 0);
      EXPECT_EQ((info.st_mode & 0222) == 0, scenario.read_only) << std::oct << info.st_mode;
      EXPECT_EQ(pdfmaker::QpdfCheck(target), 0);
      EXPECT_EQ(pdfmaker::QpdfPages(target), 5);
      EXPECT_EQ(pdfmaker::PageTags(target),
                pdfmaker::Concat(pdfmaker::Tags("S", 3), pdfmaker::Tags("T", 2)));
    } else {
      EXPECT_EQ(ReadFile(target), target_bytes);
    }
    std::set<std::string> others = dir.List();
    for (const auto& name : hardening::Leftovers(others)) {
      EXPECT_TRUE(run.fired) << name << " left";
      others.erase(name);
    }
    EXPECT_EQ(others, files);
    if (others.size() != dir.List().size()) {
      CFileExporter exporter;
      exporter.AddPDF(const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str()));
      EXPECT_EQ(dir.List(), files) << "after the next call";
    }
    return run;
  };
  // Each run starts from the two files alone.
  auto clear = [&] {
    for (const auto& name : dir.List())
      if (!files.count(name)) std::remove(dir.File(name).c_str());
  };
  auto never = [](const FaultRun&) { return false; };

  const FaultRun clean = merge_with({}, ERROR_SUCCESS, never);
  ASSERT_GT(clean.calls, 0);
  if (scenario.acl) {
    EXPECT_GT(std::count(clean.trace.begin(), clean.trace.end(), "dosu:fsetxattr"), 0)
        << "the target's ACL is not copied: does this file system keep none?";
  }
  EXPECT_EQ(std::count(clean.trace.begin(), clean.trace.end(), "SetFileAttributesA") > 0,
            scenario.read_only);
  // A full disk, and a copy that finds a file at the target's name (which
  // is put back without removing what stands there); the PDF library's
  // calls fail with ENOSPC and EIO.
  struct Fault {
    DWORD error;
    int sibling_error;
  };
  for (const Fault fault : {Fault{ERROR_DISK_FULL, ENOSPC}, Fault{ERROR_FILE_EXISTS, EIO}}) {
    for (bool persistent : {false, true}) {
      const int runs = testutil::ForEachFaultPoint([&](int n) {
        clear();
        return merge_with({FaultPlan::NthCall(n, fault.error, fault.sibling_error, persistent)},
                          fault.error, never);
      });
      EXPECT_EQ(runs, clean.calls + 1);
      hardening::PrintFigures(std::string("AddPDF, ") + scenario.name + ", error " +
                                  std::to_string(fault.error) + " / " +
                                  std::strerror(fault.sibling_error) +
                                  (persistent ? ", persistent" : ", transient"),
                              clean.calls, runs);
    }
  }

  // The PDF library's calls interrupted once by a signal: a read or write
  // is made again, any other call may fail.
  auto retried_only = [](const FaultRun& run) {
    for (std::size_t i = 0; i < run.trace.size(); ++i)
      if (run.Failed(i) && run.trace[i] != "dosu:pread" && run.trace[i] != "dosu:write")
        return false;
    return true;
  };
  int library_calls = 0, runs = 0;
  for (int n = 1; n <= clean.calls; ++n) {
    if (clean.trace[n - 1].find(':') == std::string::npos) continue;  // a Win32 call
    ++library_calls;
    ++runs;
    clear();
    merge_with({FaultPlan::NthCall(n, ERROR_DISK_FULL, EINTR, false)}, ERROR_DISK_FULL,
               retried_only);
  }
  hardening::PrintFigures(std::string("AddPDF, ") + scenario.name + ", EINTR, transient",
                          library_calls, runs);

  // Each of the PDF library's writes cut short: the rest follows.
  const int writes =
      static_cast<int>(std::count(clean.trace.begin(), clean.trace.end(), "dosu:write"));
  runs = 0;
  for (int k = 1; k <= writes; ++k) {
    ++runs;
    clear();
    const FaultRun run =
        merge_with({FaultPlan::ShortWrite(faultsim::EntryOf(dosu::posix::Call::write), k, 1)},
                   ERROR_SUCCESS, [](const FaultRun&) { return true; });
    EXPECT_TRUE(run.fired);
  }
  hardening::PrintFigures(std::string("AddPDF, ") + scenario.name + ", short writes", writes, runs);
  std::cout << "[ trace    ] " << clean.Describe() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AddPdfFaultTest, ::testing::ValuesIn(kScenarios),
                         hardening::CaseName());

}  // namespace
