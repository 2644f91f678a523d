// EncodeJPEG_Main through the real picture library with every counted call
// failing in turn. vavedad makes no Win32 call of its own here; the calls
// are the picture library's, failed with EIO and ENOSPC once and from then
// on, with EINTR once, and each write cut short. After every run: the result
// that the failed call calls for, nothing held, no temporary file unless its
// deletion was failed, the destination either its former bytes or a
// complete JPEG of the source, and the source unchanged. The strips are
// encoded on the worker pool, so the loop also fails the count of the cores,
// the starting of its threads (the conversion goes on with fewer) and the
// calls the threads make while they read and write strips; an interlaced PNG
// is read whole into mapped memory, whose mapping is failed; a destination
// reached through a link has its link read, and the extended attributes of
// the file replaced are copied.
#include <sched.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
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
#include "ridariv/encode/worker_pool.h"
#include "ridariv/ridariv.h"
#include "testing/faults/fault_points.h"
#include "testing/held.h"
#include "testing/images/decode_jpeg.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using hardening::FaultPlan;
using hardening::FaultRun;
using testutil::Bytes;
using testutil::Held;
using testutil::HeldNow;
using testutil::ReadFile;

constexpr const char* kTemporaryPrefix = ".ridariv-";

// The result of the failed call at trace[i], or RIDARIV_OK for one the
// conversion gets past. The source stays open while the JPEG is written, so
// its reads and the destination's writes interleave: the first open is the
// source's, the second the look at whether the destination may be written,
// the third the temporary file's, whose lock is taken through the fourth
// and checked by a fstat and a lstat; its close comes before the rename,
// after which only the directory's flush follows. The last close is the
// source's, after the JPEG is in place or given up.
struct CallResults {
  int opens = 0;
  bool temporary_open = false;
  bool locking = false;  // from the temporary file's open to its check
  bool renamed = false;

  // Called for every call in trace order.
  int Next(const std::string& call, bool failed, int error) {
    bool closes_temporary = false;
    if (call == "ridariv:open") ++opens;
    if (call == "ridariv:close" && temporary_open) {
      closes_temporary = true;
      temporary_open = false;
    }
    const bool locked = locking && call == "ridariv:lstat";
    if (!failed) {
      if (call == "ridariv:open" && opens == 3) temporary_open = locking = true;
      if (locked) locking = false;
      if (call == "ridariv:rename") renamed = true;
      return RIDARIV_OK;
    }
    // A fallback (a random name, fewer threads, a thread without a name); a hint; a mapping
    // released whatever munmap reports; the clean-up of a temporary file and the sweep of those
    // left before; the source's close once it is read; the directory's flush, once the JPEG is
    // in place.
    if (call == "ridariv:getrandom" || call == "ridariv:pthread_create" ||
        call == "ridariv:pthread_setname_np" || call == "ridariv:sched_getaffinity" ||
        call == "ridariv:madvise" || call == "ridariv:munmap" || call == "ridariv:unlink" ||
        call == "ridariv:opendir" || call == "ridariv:readdir" || call == "ridariv:closedir" ||
        (call == "ridariv:close" && !closes_temporary) || renamed)
      return RIDARIV_OK;
    if (error == EINTR &&
        (call == "ridariv:pread" || call == "ridariv:write" || call == "ridariv:fcntl"))
      return RIDARIV_OK;  // retried
    if (call == "ridariv:mmap") return RIDARIV_E_NO_MEMORY;
    if (locking && !closes_temporary) return RIDARIV_E_WRITE_DEST;
    const bool reading = call == "ridariv:pread" || call == "ridariv:fstat" ||
                         (call == "ridariv:open" && opens == 1);
    return reading ? RIDARIV_E_OPEN_SOURCE : RIDARIV_E_WRITE_DEST;
  }
};

// The results ConvFile may give when the calls that `run` marks failed with
// `error`: that of the first failure that ends the conversion. Where the
// strips are shared among threads and several calls fail at once, the first
// to be seen ends it: then any of theirs.
std::set<int> ExpectedResults(const FaultRun& run, int error, bool threads) {
  CallResults results;
  std::set<int> expected;
  for (std::size_t i = 0; i < run.trace.size(); ++i) {
    const int rc = results.Next(run.trace[i], run.Failed(i), error);
    if (rc == RIDARIV_OK) continue;
    expected.insert(rc);
    if (!threads) break;
  }
  if (expected.empty()) expected.insert(RIDARIV_OK);
  return expected;
}

// Where the pool's threads come from: none but the caller's, as many as
// SetEncodeThreads gives, or as many as the cores (of a mask of kThreads).
enum class Threads { kCaller, kSet, kFromCores };

enum class Source { kBmp, kInterlacedPng };

struct Scenario {
  const char* name;
  imagefiles::Image truth;
  Threads threads = Threads::kCaller;
  int flags = 0;  // EncodeJPEG_Main's i4
  Source source = Source::kBmp;
  bool through_link = false;  // the destination a link to the file replaced
  bool attributed = false;    // the file replaced has an extended attribute
};

Bytes SourceFile(const Scenario& scenario) {
  if (scenario.source == Source::kBmp) return imagefiles::MakeBMP24(scenario.truth);
  imagefiles::PngLayout layout;
  layout.interlaced = true;
  return imagefiles::MakePNG(scenario.truth.width, scenario.truth.height, layout,
                             scenario.truth.pixels);
}

imagefiles::Image Noise(int width, int height) {
  return imagefiles::MakeImage(width, height, 3, [](int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return std::array<std::uint8_t, 3>{std::uint8_t(h), std::uint8_t(h >> 8),
                                       std::uint8_t(h >> 16)};
  });
}

// A small picture in one write, on the calling thread, also into a link and
// over a file with an attribute; one of noise, whose source is read in many
// strips and whose JPEG takes several writes, on the calling thread; an
// interlaced PNG of more than the 4 MiB that the library maps rather than
// allocates; and a smaller one of noise encoded in strips on four threads
// (the pool started anew for each run, so that the runs make the same
// calls), baseline with the threads the cores give and with optimised
// tables with the threads set.
constexpr int kThreads = 4;

std::vector<Scenario> Scenarios() {
  return {
      {"small", imagefiles::Pattern(48, 32)},
      {"small into a link", imagefiles::Pattern(48, 32), Threads::kCaller, 0, Source::kBmp, true},
      {"small over a file with an attribute", imagefiles::Pattern(48, 32), Threads::kCaller, 0,
       Source::kBmp, false, true},
      {"large", Noise(1400, 1000)},
      {"interlaced PNG", imagefiles::Pattern(1200, 1200), Threads::kCaller, 0,
       Source::kInterlacedPng},
      {"strips", Noise(700, 450), Threads::kFromCores},
      // Two passes over the strips, the second from what the first kept.
      {"strips optimised", Noise(700, 450), Threads::kSet, RIDARIV_FLAG_OPTIMIZE},
  };
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class EncodeJpegFaultTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    testutil::WriteFile(source_, source_bytes_);
    if (GetParam().through_link) {
      ASSERT_EQ(::symlink("former.jpg", dest_.c_str()), 0);
    }
    switch (GetParam().threads) {
      case Threads::kCaller:
        ridariv::SetEncodeThreads(1);
        break;
      case Threads::kSet:
        ridariv::SetEncodeThreads(kThreads);
        break;
      case Threads::kFromCores: {
        // The pool counts the cores this thread may run on: kThreads of
        // them, where there are so many.
        ASSERT_EQ(::sched_getaffinity(0, sizeof cores_, &cores_), 0);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&some) < kThreads; ++cpu)
          if (CPU_ISSET(cpu, &cores_)) CPU_SET(cpu, &some);
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        ridariv::SetEncodeThreads(0);
        break;
      }
    }
  }
  void TearDown() override {
    ridariv::SetEncodeThreads(0);
    ridariv::StopWorkerPool();
    if (GetParam().threads == Threads::kFromCores) ::sched_setaffinity(0, sizeof cores_, &cores_);
  }

  // How many threads encode the strips.
  int EncodingThreads() const {
    if (GetParam().threads == Threads::kCaller) return 1;
    if (GetParam().threads == Threads::kSet) return kThreads;
    return std::min(CPU_COUNT(&cores_), kThreads);
  }

  // One conversion over the former destination under `plans`, checked;
  // `expected` gives the result it must have.
  FaultRun ConvertOnce(const std::vector<FaultPlan>& plans,
                       const std::function<std::set<int>(const FaultRun&)>& expected) {
    testutil::WriteFile(dest_, earlier_);
    if (GetParam().attributed) {
      EXPECT_EQ(::setxattr(dest_.c_str(), "user.origin", "scanner 7", 9, 0), 0);
    }
    ridariv::StopWorkerPool();
    const Held before = HeldNow();
    long result = 1;
    FaultRun run = hardening::RunPlanned(plans, [&] {
      CFileExporter exporter;
      // Quality 100 and 4:4:4 keep the noise's JPEG larger than the
      // library's 1 MiB output buffer.
      result =
          exporter.EncodeJPEG_Main(source_.data(), dest_.data(), 100, 300, 2, GetParam().flags);
    });
    SCOPED_TRACE(run.Describe() + " -> " + std::to_string(result));
    const Held after = HeldNow();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(ReadFile(source_), source_bytes_);
    EXPECT_EQ(expected(run).count(static_cast<int>(result)), 1u);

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
    std::set<std::string> expected_names{source_name_, "picture.jpg"};
    if (GetParam().through_link) expected_names.insert("former.jpg");
    EXPECT_EQ(names, expected_names);

    if (result == RIDARIV_OK) {
      const testutil::DecodedJpeg decoded = testutil::DecodeJpeg(ReadFile(dest_));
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
  const std::string source_name_ =
      GetParam().source == Source::kBmp ? "picture.bmp" : "picture.png";
  std::string source_ = dir_.File(source_name_), dest_ = dir_.File("picture.jpg");
  const Bytes source_bytes_ = SourceFile(GetParam());
  const Bytes earlier_ = imagefiles::MakeJPEG(imagefiles::Pattern(8, 8));
  cpu_set_t cores_{};  // this thread's, before the test
};

TEST_P(EncodeJpegFaultTest, EveryCallFailingInTurnLeavesNoPartialFileOrLeak) {
  auto ok = [](const FaultRun&) { return std::set<int>{RIDARIV_OK}; };
  const FaultRun clean = ConvertOnce({}, ok);
  ASSERT_GT(clean.calls, 0);
  const std::string scenario = GetParam().name;
  // The pool's threads start within each run, and the loop fails them too;
  // so is the count of the cores, the large buffer's mapping and the link.
  EXPECT_EQ(std::count(clean.trace.begin(), clean.trace.end(), "ridariv:pthread_create"),
            EncodingThreads() - 1);
  auto calls = [&](const char* name) {
    return std::count(clean.trace.begin(), clean.trace.end(), std::string(name));
  };
  EXPECT_EQ(calls("ridariv:sched_getaffinity"), GetParam().threads == Threads::kFromCores);
  EXPECT_EQ(calls("ridariv:mmap") > 0, GetParam().source == Source::kInterlacedPng);
  EXPECT_EQ(calls("ridariv:readlink"), GetParam().through_link);
  EXPECT_EQ(calls("ridariv:fsetxattr"), GetParam().attributed);

  // Once and from then on; EINTR only once, as a signal interrupts one call.
  struct Fault {
    int error;
    bool persistent;
  };
  for (const Fault fault : {Fault{EIO, false}, Fault{EIO, true}, Fault{ENOSPC, false},
                            Fault{ENOSPC, true}, Fault{EINTR, false}}) {
    const int runs = testutil::ForEachFaultPoint([&](int n) {
      return ConvertOnce(
          {FaultPlan::NthCall(n, ERROR_ACCESS_DENIED, fault.error, fault.persistent)},
          [&](const FaultRun& r) {
            return ExpectedResults(r, fault.error, EncodingThreads() > 1 && fault.persistent);
          });
    });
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
        {FaultPlan::ShortWrite(faultsim::EntryOf(ridariv::posix::Call::write), k, 1)}, ok);
    EXPECT_TRUE(run.fired);
  }
  hardening::PrintFigures("EncodeJPEG_Main, " + scenario + ", short writes", writes, runs);
  std::cout << "[ trace    ] " << clean.Describe() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Sources, EncodeJpegFaultTest, ::testing::ValuesIn(Scenarios()),
                         hardening::CaseName());

}  // namespace
