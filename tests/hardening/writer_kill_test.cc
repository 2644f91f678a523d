// SaveBMP and EncodeJPEG_Main in a child process killed (SIGKILL) at
// moments spread evenly over the call, over a file that was there: after
// each kill the destination holds the former bytes or the whole new file,
// byte for byte, beside it only what a replacement leaves, and the next
// call writes the file and takes that away.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "bitmap/dib_builder.h"
#include "hardening/hardening_support.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using testutil::Bytes;
using testutil::ReadFile;

constexpr int kMoments = 24;

// Runs `write` in a child; kills it after `delay` unless that is negative.
// Returns how long the call ran, from the fork to its return, which the
// child tells through a pipe: its exit, which frees its memory, comes after.
std::chrono::nanoseconds RunChild(const std::function<void()>& write,
                                  std::chrono::nanoseconds delay) {
  std::cout.flush();
  int done[2];
  if (::pipe(done) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    write();
    (void)!::write(done[1], "d", 1);
    _exit(0);
  }
  ::close(done[1]);
  if (delay.count() >= 0) {
    const timespec pause{static_cast<time_t>(delay.count() / 1000000000),
                         static_cast<long>(delay.count() % 1000000000)};
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
  }
  char byte;
  (void)!::read(done[0], &byte, 1);
  const auto length = std::chrono::steady_clock::now() - start;
  ::close(done[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return length;
}

// Kills `write` at moments over its length and checks what each kill left.
void KillAtMoments(const testutil::TempDir& dir, const std::string& dest, const Bytes& former,
                   const std::set<std::string>& files, const std::function<void()>& write,
                   const char* what) {
  // The call's length: the shortest of a few runs, as the first pays for
  // pages the later ones find ready. The kills spread over twice that, as
  // a child that is killed starts no quicker.
  auto length = std::chrono::nanoseconds::max();
  for (int run = 0; run < 3; ++run) {
    testutil::WriteFile(dest, former);
    length = std::min(length, RunChild(write, std::chrono::nanoseconds(-1)));
  }
  const Bytes complete = ReadFile(dest);
  ASSERT_NE(complete, former);
  std::map<std::string, int> seen;
  for (int k = 0; k < kMoments; ++k) {
    testutil::WriteFile(dest, former);
    RunChild(write, 2 * length * k / kMoments);
    const Bytes now = ReadFile(dest);
    EXPECT_TRUE(now == former || now == complete) << "moment " << k << ": " << now.size();
    std::set<std::string> others = dir.List();
    const auto left = hardening::Leftovers(others);
    for (const auto& name : left) others.erase(name);
    EXPECT_EQ(others, files) << "moment " << k;
    ++seen[std::string(now == former ? "the former file" : "the new file") +
           (left.empty() ? "" : ", and a file beside it")];
    write();  // the next call, in this process
    EXPECT_EQ(ReadFile(dest), complete);
    EXPECT_EQ(dir.List(), files) << "after the next call, moment " << k;
  }
  std::cout << "[ figures  ] " << what << " killed at " << kMoments << " moments over "
            << std::chrono::duration<double, std::milli>(2 * length).count() << " ms:\n";
  for (const auto& [words, count] : seen)
    std::cout << "[ crash    ]   " << count << " x " << words << "\n";
}

TEST(WriterKillTest, AKilledSaveBmpLeavesTheFormerFileOrTheNewOne) {
  testutil::TempDir dir;
  std::string dest = dir.File("out.bmp");
  // Made once, here, and kept: each child writes it as it finds it.
  HGLOBAL image = testdib::MakeDib(3000, 2000);
  KillAtMoments(
      dir, dest, Bytes(1000, 'x'), {"out.bmp"},
      [&] {
        CFileExporter exporter;
        exporter.SaveBMP(&dest[0], 0, 0, image, 300, 1);
      },
      "SaveBMP");
  GlobalFree(image);
}

TEST(WriterKillTest, AKilledConversionLeavesTheFormerFileOrTheNewOne) {
  testutil::TempDir dir;
  std::string source = dir.File("in.bmp"), dest = dir.File("out.jpg");
  testutil::WriteFile(source, imagefiles::MakeBMP24(imagefiles::Pattern(3000, 2000)));
  KillAtMoments(
      dir, dest, Bytes(1000, 'x'), {"in.bmp", "out.jpg"},
      [&] {
        CFileExporter exporter;
        exporter.EncodeJPEG_Main(&source[0], &dest[0], 90, 0, 0, 0);
      },
      "EncodeJPEG_Main");
}

}  // namespace
