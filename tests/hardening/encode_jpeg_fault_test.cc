// EncodeJPEG_Main through the real picture library with every counted
// platform call failing in turn. The library does its own file I/O, so the
// loop mostly proves that: no call reaches the seam, and the one clean run
// leaves a complete JPEG and nothing else.
#include <iostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "hardening/hardening_support.h"
#include "ridariv/image_files.h"
#include "ridariv/ridariv.h"
#include "support/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using hardening::FaultRun;
using hardening::Held;
using hardening::HeldNow;
using testutil::Bytes;
using testutil::ReadFile;

TEST(EncodeJpegFaultTest, EveryCallFailingInTurnLeavesNoPartialFileOrLeak) {
  testutil::TempDir dir;
  std::string source = dir.File("picture.bmp"), dest = dir.File("picture.jpg");
  const imagefiles::Image truth = imagefiles::Pattern(48, 32);
  const Bytes sourceBytes = imagefiles::MakeBMP24(truth);
  const Bytes earlier = imagefiles::MakeJPEG(imagefiles::Pattern(8, 8));
  testutil::WriteFile(source, sourceBytes);

  auto convertOnce = [&](int n, bool persistent) {
    testutil::WriteFile(dest, earlier);
    const Held before = HeldNow();
    long result = 1;
    const FaultRun run = hardening::RunFaulted(n, persistent, ERROR_ACCESS_DENIED, [&] {
      CFileExporter exporter;
      result = exporter.EncodeJPEG_Main(source.data(), dest.data(), 90, 300, 0, 0);
    });
    SCOPED_TRACE(run.Describe());
    const Held after = HeldNow();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(ReadFile(source), sourceBytes);
    EXPECT_EQ(dir.List(), (std::set<std::string>{"picture.bmp", "picture.jpg"}));
    EXPECT_TRUE(result == RIDARIV_OK || (result <= RIDARIV_E_OPEN_SOURCE && result >= RIDARIV_E_NO_MEMORY))
        << result;
    if (result == RIDARIV_OK) {
      const hardening::DecodedJpeg decoded = hardening::DecodeJpeg(ReadFile(dest));
      EXPECT_TRUE(decoded.complete);
      EXPECT_EQ(decoded.width, 48);
      EXPECT_EQ(decoded.height, 32);
      EXPECT_EQ(decoded.components, 3);
      imagefiles::Image image{decoded.width, decoded.height, decoded.components, decoded.pixels};
      if (decoded.complete) {
        EXPECT_GE(imagefiles::PSNR(image, truth), 30);
      }
    } else {
      EXPECT_EQ(ReadFile(dest), earlier);
    }
    return run;
  };

  const FaultRun clean = convertOnce(0, false);
  for (bool persistent : {false, true}) {
    int runs = 0;
    for (int n = 1;; ++n) {
      ++runs;
      if (!convertOnce(n, persistent).Reached()) break;
    }
    EXPECT_EQ(runs, clean.calls + 1);
    hardening::PrintFigures(std::string("EncodeJPEG_Main") +
                                (persistent ? ", persistent" : ", transient"),
                            clean.calls, runs);
  }
  std::cout << "[ trace    ] " << clean.Describe() << "\n";
}

}  // namespace
