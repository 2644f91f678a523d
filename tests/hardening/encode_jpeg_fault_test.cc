// EncodeJPEG_Main through the real picture library with every counted call
// failing in turn. vavedad makes no Win32 call of its own here; the calls
// are the picture library's, failed with EIO and ENOSPC once and from then
// on, with EINTR once, and each write cut short. After every run: the result
// that the failed call calls for, nothing held, no temporary file unless its
// deletion was failed, the destination either its former bytes or a
// complete JPEG of the source, and the source unchanged.
#include <array>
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

#include "hardening/hardening_support.h"
#include "support/image_files.h"
#include "ridariv/ridariv.h"
#include "support/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using hardening::FaultRun;
using hardening::Held;
using hardening::HeldNow;
using siblings::faults::Library;
using siblings::faults::SiblingFaultInjector;
using win32::faults::FaultInjector;
using testutil::Bytes;
using testutil::ReadFile;

constexpr const char* kTemporaryPrefix = ".ridariv-";

// ConvFile's result when the calls that `run` marks failed with `error`:
// the first failure that ends the conversion decides it. The source stays
// open while the JPEG is written, so its reads and the destination's writes
// interleave: the first open is the source's, the next the temporary
// file's, whose close comes before the rename; the last close is the
// source's, after the JPEG is in place or given up.
int ExpectedResult(const FaultRun& run, int error) {
  int opens = 0;
  bool temporary_open = false;
  for (std::size_t i = 0; i < run.trace.size(); ++i) {
    const std::string& call = run.trace[i];
    bool closes_temporary = false;
    if (call == "ridariv:open") ++opens;
    if (call == "ridariv:close" && temporary_open) {
      closes_temporary = true;
      temporary_open = false;
    }
    if (!run.Failed(i)) {
      if (call == "ridariv:open" && opens == 2) temporary_open = true;
      continue;
    }
    // A fallback; a hint; a mapping released whatever munmap reports; the
    // clean-up of a temporary file; the source's close once it is read.
    if (call == "ridariv:getrandom" || call == "ridariv:madvise" || call == "ridariv:munmap" ||
        call == "ridariv:unlink" || (call == "ridariv:close" && !closes_temporary))
      continue;
    if (error == EINTR && (call == "ridariv:pread" || call == "ridariv:write")) continue;  // retried
    if (call == "ridariv:mmap") return RIDARIV_E_NO_MEMORY;
    const bool reading = call == "ridariv:pread" || call == "ridariv:fstat" ||
                         (call == "ridariv:open" && opens == 1);
    return reading ? RIDARIV_E_OPEN_SOURCE : RIDARIV_E_WRITE_DEST;
  }
  return RIDARIV_OK;
}

struct Scenario {
  const char* name;
  imagefiles::Image truth;
};

// A small picture in one write; and one of noise, whose source is read in
// many strips and whose JPEG takes several writes.
std::vector<Scenario> Scenarios() {
  return {
      {"small", imagefiles::Pattern(48, 32)},
      {"large", imagefiles::MakeImage(1400, 1000, 3,
                                      [](int x, int y) {
                                        std::uint32_t h = std::uint32_t(x) * 2654435761u ^
                                                          std::uint32_t(y) * 40503u;
                                        h ^= h >> 13;
                                        h *= 0x5bd1e995u;
                                        return std::array<std::uint8_t, 3>{
                                            std::uint8_t(h), std::uint8_t(h >> 8),
                                            std::uint8_t(h >> 16)};
                                      })},
  };
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class EncodeJpegFaultTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { testutil::WriteFile(source_, sourceBytes_); }

  // One conversion over the former destination, with the faults `configure`
  // sets up (the nth counted call failing, if n is given), checked;
  // `expected` gives the result it must have.
  template <class Configure>
  FaultRun ConvertOnce(Configure&& configure, const std::function<int(const FaultRun&)>& expected,
                       int n = 0, bool persistent = false) {
    testutil::WriteFile(dest_, earlier_);
    const Held before = HeldNow();
    long result = 1;
    FaultRun run = hardening::RunInjected(configure, [&] {
      CFileExporter exporter;
      // Quality 100 and 4:4:4 keep the noise's JPEG larger than the
      // library's 1 MiB output buffer.
      result = exporter.EncodeJPEG_Main(source_.data(), dest_.data(), 100, 300, 2, 0);
    });
    run.n = n;
    run.persistent = persistent;
    SCOPED_TRACE(run.Describe() + " -> " + std::to_string(result));
    const Held after = HeldNow();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(ReadFile(source_), sourceBytes_);
    EXPECT_EQ(result, expected(run));

    // A temporary file stays only where its deletion failed.
    std::set<std::string> names = dir_.List();
    for (auto it = names.begin(); it != names.end();) {
      if (it->compare(0, std::string(kTemporaryPrefix).size(), kTemporaryPrefix) != 0) {
        ++it;
        continue;
      }
      EXPECT_GT(run.FailedCalls("ridariv:unlink"), 0) << *it;
      std::remove(dir_.File(*it).c_str());
      it = names.erase(it);
    }
    EXPECT_EQ(names, (std::set<std::string>{"picture.bmp", "picture.jpg"}));

    if (result == RIDARIV_OK) {
      const hardening::DecodedJpeg decoded = hardening::DecodeJpeg(ReadFile(dest_));
      EXPECT_TRUE(decoded.complete);
      EXPECT_EQ(decoded.width, truth().width);
      EXPECT_EQ(decoded.height, truth().height);
      EXPECT_EQ(decoded.components, 3);
      if (decoded.complete) {
        imagefiles::Image image{decoded.width, decoded.height, decoded.components, decoded.pixels};
        EXPECT_GE(imagefiles::PSNR(image, truth()), 30);
      }
    } else {
      EXPECT_EQ(ReadFile(dest_), earlier_);
    }
    return run;
  }

  const imagefiles::Image& truth() const { return GetParam().truth; }

  testutil::TempDir dir_;
  std::string source_ = dir_.File("picture.bmp"), dest_ = dir_.File("picture.jpg");
  const Bytes sourceBytes_ = imagefiles::MakeBMP24(truth());
  const Bytes earlier_ = imagefiles::MakeJPEG(imagefiles::Pattern(8, 8));
};

TEST_P(EncodeJpegFaultTest, EveryCallFailingInTurnLeavesNoPartialFileOrLeak) {
  auto none = [](FaultInjector&, SiblingFaultInjector&) {};
  auto ok = [](const FaultRun&) { return RIDARIV_OK; };
  const FaultRun clean = ConvertOnce(none, ok);
  ASSERT_GT(clean.calls, 0);
  const std::string scenario = GetParam().name;

  // Once and from then on; EINTR only once, as a signal interrupts one call.
  struct Fault {
    int error;
    bool persistent;
  };
  for (const Fault fault : {Fault{EIO, false}, Fault{EIO, true}, Fault{ENOSPC, false},
                            Fault{ENOSPC, true}, Fault{EINTR, false}}) {
    int runs = 0;
    for (int n = 1;; ++n) {
      ++runs;
      const FaultRun run = ConvertOnce(
          [&](FaultInjector& faults, SiblingFaultInjector& siblings) {
            siblings.SetSequenceError(fault.error);
            faults.FailNthCall(n, ERROR_ACCESS_DENIED, fault.persistent);
          },
          [&](const FaultRun& r) { return ExpectedResult(r, fault.error); }, n,
          fault.persistent);
      if (run.calls < n) break;
    }
    EXPECT_EQ(runs, clean.calls + 1);
    hardening::PrintFigures("EncodeJPEG_Main, " + scenario + ", " + std::strerror(fault.error) +
                                (fault.persistent ? ", persistent" : ", transient"),
                            clean.calls, runs);
  }

  // A write cut short is no failure: the rest follows.
  int writes = 0;
  for (const std::string& call : clean.trace) writes += call == "ridariv:write";
  ASSERT_GT(writes, 0);
  int runs = 0;
  for (int k = 1; k <= writes; ++k) {
    ++runs;
    const FaultRun run = ConvertOnce(
        [&](FaultInjector&, SiblingFaultInjector& siblings) {
          siblings.ShortWrite(Library::kRidariv, k, 1);
        },
        ok);
    EXPECT_TRUE(run.fired);
  }
  hardening::PrintFigures("EncodeJPEG_Main, " + scenario + ", short writes", writes, runs);
  std::cout << "[ trace    ] " << clean.Describe() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Sources, EncodeJpegFaultTest, ::testing::ValuesIn(Scenarios()),
                         hardening::CaseName());

}  // namespace
