// SaveBMP with every counted platform call failing in turn, transiently and
// persistently, scaled and not, with the block handed over and kept.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "bitmap/dib_builder.h"
#include "hardening/hardening_support.h"
#include "testing/faults/fault_points.h"
#include "testing/held.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using hardening::FaultRun;
using testutil::Bytes;
using testutil::Held;
using testutil::HeldNow;
using testutil::ReadFile;

constexpr int kWidth = 20, kHeight = 10, kDpi = 300, kPixelsPerMetre = 11811;

struct Shape {
  const char* name;
  int box_width, box_height;
  int keep_source;
  int width, height;  // the file's, fitted by hand
};

// A 20 x 10 image as it is, and fitted into 12 x 12 (12 x 6).
const Shape kShapes[] = {
    {"unscaled, handed over", 0, 0, 0, 20, 10},
    {"unscaled, kept", 0, 0, 1, 20, 10},
    {"scaled, handed over", 12, 12, 0, 12, 6},
    {"scaled, kept", 12, 12, 1, 12, 6},
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// The header of a complete file, field by field, and its length.
void ExpectCompleteHeader(const Bytes& file, int width, int height) {
  const std::uint32_t stride = (3 * width + 3) / 4 * 4;
  const std::uint32_t size = 54 + stride * height;
  ASSERT_EQ(file.size(), size);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(testutil::U32(file, 2), size);
  EXPECT_EQ(testutil::U32(file, 6), 0u);
  EXPECT_EQ(testutil::U32(file, 10), 54u);
  EXPECT_EQ(testutil::U32(file, 14), 40u);
  EXPECT_EQ(testutil::I32(file, 18), width);
  EXPECT_EQ(testutil::I32(file, 22), height);
  EXPECT_EQ(testutil::U16(file, 26), 1);
  EXPECT_EQ(testutil::U16(file, 28), 24);
  EXPECT_EQ(testutil::U32(file, 30), 0u);
  EXPECT_EQ(testutil::U32(file, 34), 0u);
  EXPECT_EQ(testutil::I32(file, 38), kPixelsPerMetre);
  EXPECT_EQ(testutil::I32(file, 42), kPixelsPerMetre);
  EXPECT_EQ(testutil::U32(file, 46), 0u);
  EXPECT_EQ(testutil::U32(file, 50), 0u);
}

class SaveBmpFaultTest : public ::testing::TestWithParam<Shape> {
 protected:
  // Saves a fresh 20 x 10 block over an earlier file (or where there is
  // none) and checks what the run left behind (the file itself once
  // complete_ is known); returns the run.
  FaultRun SaveOnce(int n, bool persistent, bool over_earlier) {
    const Shape& shape = GetParam();
    if (over_earlier) {
      testutil::WriteFile(path_, earlier_);
    } else {
      std::remove(path_.c_str());
    }
    HGLOBAL block = testdib::MakeDib(kWidth, kHeight);
    const Bytes block_bytes = testdib::BlockBytes(block);
    const Held before = HeldNow();

    FaultRun run = hardening::RunFaulted(n, persistent, ERROR_ACCESS_DENIED, EIO, [&] {
      CFileExporter exporter;
      exporter.SaveBMP(&path_[0], shape.box_width, shape.box_height, block, kDpi,
                       shape.keep_source);
    });
    SCOPED_TRACE(run.Describe());
    EXPECT_EQ(run.fired, run.Reached());

    // The caller's block: kept ones stay as they were; one handed over is
    // released unless a lock of it failed (then it is never released) or its
    // release did.
    const bool live = testdib::IsLive(block);
    if (shape.keep_source) {
      EXPECT_TRUE(live);
      if (live) {
        EXPECT_EQ(testdib::BlockBytes(block), block_bytes);
      }
    } else if (live) {
      EXPECT_GT(run.FailedCalls("GlobalLock") + run.FailedCalls("GlobalFree"), 0);
    }
    if (live) GlobalFree(block);

    // Nothing else held: a block stays only where its own GlobalFree failed.
    const Held after = HeldNow();
    const long leaked = static_cast<long>(after.blocks) - static_cast<long>(before.blocks - 1);
    EXPECT_GE(leaked, 0);
    EXPECT_LE(leaked, run.FailedCalls("GlobalFree"));
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.fds, before.fds);

    // The destination: the earlier file untouched (or none, as before) or
    // a complete new one, never a part of one. Beside it, only a lock file
    // or a new file that a failed call could not remove, which the next
    // call removes.
    EXPECT_TRUE(!over_earlier || testutil::Exists(path_));
    const Bytes file = ReadFile(path_);
    if (!complete_.empty() && testutil::Exists(path_)) {
      EXPECT_TRUE(file == earlier_ || file == complete_) << file.size() << " bytes";
    }
    std::set<std::string> others = dir_.List();
    others.erase("out.bmp");
    for (const auto& name : others) {
      EXPECT_TRUE(testutil::IsReplacementLeftover(name)) << name;
      EXPECT_TRUE(run.fired) << name << " left";
    }
    if (!others.empty()) {
      CFileExporter exporter;
      exporter.SaveBMP(&path_[0], 0, 0, testdib::MakeDib(3, 2), kDpi, 0);
      EXPECT_EQ(dir_.List(), std::set<std::string>{"out.bmp"}) << "after the next call";
    }
    return run;
  }

  testutil::TempDir dir_;
  std::string path_ = dir_.File("out.bmp");
  Bytes earlier_;   // a complete BMP of another image, there before each run
  Bytes complete_;  // the file a run without faults writes
};

TEST_P(SaveBmpFaultTest, EveryCallFailingInTurnLeavesNoPartialFileOrLeak) {
  const Shape& shape = GetParam();
  {
    // The earlier file, and the complete one, from runs without faults.
    CFileExporter exporter;
    exporter.SaveBMP(&path_[0], 0, 0, testdib::MakeDib(3, 2), kDpi, 0);
    earlier_ = ReadFile(path_);
    ExpectCompleteHeader(earlier_, 3, 2);
  }
  const FaultRun clean = SaveOnce(0, false, true);
  complete_ = ReadFile(path_);
  ExpectCompleteHeader(complete_, shape.width, shape.height);
  if (shape.width == kWidth) {
    // Unscaled, the pixel area is the block's, byte for byte.
    const Bytes dib = testdib::DibBytes(kWidth, kHeight);
    EXPECT_EQ(Bytes(complete_.begin() + 54, complete_.end()), Bytes(dib.begin() + 40, dib.end()));
  }
  ASSERT_GT(clean.calls, 0);

  // Over an earlier file the new one replaces it; where there is none, it
  // is moved into place.
  for (bool over_earlier : {true, false}) {
    const FaultRun first = over_earlier ? clean : SaveOnce(0, false, false);
    for (bool persistent : {false, true}) {
      const int runs =
          testutil::ForEachFaultPoint([&](int n) { return SaveOnce(n, persistent, over_earlier); });
      EXPECT_EQ(runs, first.calls + 1);
      hardening::PrintFigures(std::string("SaveBMP ") + shape.name +
                                  (over_earlier ? ", over a file" : ", new file") +
                                  (persistent ? ", persistent" : ", transient"),
                              first.calls, runs);
    }
    std::cout << "[ trace    ] " << first.Describe() << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SaveBmpFaultTest, ::testing::ValuesIn(kShapes),
                         hardening::CaseName());

}  // namespace
