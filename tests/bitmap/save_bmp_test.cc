// SaveBMP with a picture-library double, so that PrepareDIB can fail or
// throw, and with the platform table's fault injector.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/dib_builder.h"
#include "testing/doubles/picture_library_double.h"
#include "testing/faults/win32_fault_injector.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

namespace pld = picture_library_double;

using testdib::BlockBytes;
using testdib::DibBytes;
using testdib::IsLive;
using testdib::MakeBlock;
using testdib::MakeDib;
using testutil::Bytes;
using testutil::ReadFile;
using win32::Call;
using win32::faults::FaultInjector;

class SaveBmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pld::Reset();
    live_before_ = pld::LiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(pld::Recorded().constructed.size(), pld::Recorded().destroyed.size());
  }

  void Save(int box_width, int box_height, HGLOBAL block, int dpi, int keep_source) {
    CFileExporter exporter;
    exporter.SaveBMP(&path_[0], box_width, box_height, block, dpi, keep_source);
  }
  // Blocks alive now beyond those alive when the test began.
  long NewBlocks() const { return static_cast<long>(pld::LiveBlocks() - live_before_); }

  testutil::TempDir dir_;
  std::string path_ = dir_.File("out.bmp");
  std::size_t live_before_ = 0;
};

// The header of a 40 x 20 image fitted into 10 x 10 at 150 dpi, written out
// field by field: 10 x 5 pixels, row stride 32, 54 + 160 = 214 bytes.
TEST_F(SaveBmpTest, HeaderMatchesHandComputedBytes) {
  HGLOBAL block = MakeDib(40, 20);
  Save(10, 10, block, 150, 0);
  const Bytes file = ReadFile(path_);
  const Bytes expected = {
      'B', 'M', 214, 0, 0,  0, 0, 0, 0,    0,    54, 0, 0,    0,  // file header
      40,  0,   0,   0, 10, 0, 0, 0, 5,    0,    0,  0, 1,    0,    24, 0,
      0,   0,   0,   0, 0,  0, 0, 0, 0x11, 0x17, 0,  0, 0x11, 0x17, 0,  0,  // 5905 pixels per metre
      0,   0,   0,   0, 0,  0, 0, 0};
  ASSERT_EQ(file.size(), 214u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 54), expected);
  EXPECT_FALSE(IsLive(block));
  EXPECT_EQ(NewBlocks(), 0);
}

TEST_F(SaveBmpTest, ResolutionFollowsTheTableAndTheRule) {
  struct Case {
    int dpi;
    std::int32_t ppm;
  } cases[] = {{0, 0},
               {75, 2953},
               {100, 3936},
               {150, 5905},
               {300, 11811},
               {600, 23622},
               {1200, 47244},
               {72, 2834},
               {-100, -3936},
               {2147483647, 2147483647},
               {-2147483647 - 1, -2147483647 - 1}};
  for (const Case& c : cases) {
    Save(0, 0, MakeDib(3, 2), c.dpi, 0);
    const Bytes file = ReadFile(path_);
    ASSERT_EQ(file.size(), 54u + 2 * 12) << c.dpi;
    EXPECT_EQ(testutil::I32(file, 38), c.ppm) << c.dpi;
    EXPECT_EQ(testutil::I32(file, 42), c.ppm) << c.dpi;
  }
}

TEST_F(SaveBmpTest, UnscaledImageIsCopiedWithItsPadding) {
  struct Case {
    int width, height;
    std::size_t stride;
  } cases[] = {{1, 3, 4}, {4, 2, 12}, {5, 1, 16}, {8, 8, 24}};
  for (const Case& c : cases) {
    const Bytes dib = DibBytes(c.width, c.height);
    Save(0, 12345, MakeBlock(dib), 0, 0);  // box width 0: own size, height ignored
    const Bytes file = ReadFile(path_);
    ASSERT_EQ(file.size(), 54 + c.stride * c.height) << c.width;
    EXPECT_EQ(testutil::U32(file, 2), file.size());
    EXPECT_EQ(testutil::I32(file, 18), c.width);
    EXPECT_EQ(testutil::I32(file, 22), c.height);
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), Bytes(dib.begin() + 40, dib.end()));
  }
  EXPECT_EQ(NewBlocks(), 0);
}

TEST_F(SaveBmpTest, FourByTwoIntoTwoByOneTakesRowOneColumnsOneAndThree) {
  Save(2, 1, MakeDib(4, 2), 0, 0);
  const Bytes file = ReadFile(path_);
  ASSERT_EQ(file.size(), 54u + 8);
  std::uint8_t p1[3], p3[3];
  testdib::Pattern(1, 1, p1);
  testdib::Pattern(3, 1, p3);
  EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 60),
            (Bytes{p1[0], p1[1], p1[2], p3[0], p3[1], p3[2]}));
  // Padding comes from the new block, which the scaler leaves alone.
  EXPECT_EQ(file[60], 0xEE);
  EXPECT_EQ(file[61], 0xEE);
}

TEST_F(SaveBmpTest, BoxOfHeightZeroGivesTheHeaderAlone) {
  Save(100, 0, MakeDib(640, 480), 0, 0);
  const Bytes file = ReadFile(path_);
  ASSERT_EQ(file.size(), 54u);
  EXPECT_EQ(testutil::U32(file, 2), 54u);
  EXPECT_EQ(testutil::I32(file, 18), 1);
  EXPECT_EQ(testutil::I32(file, 22), 0);
  EXPECT_EQ(NewBlocks(), 0);
}

TEST_F(SaveBmpTest, ReplacesAnExistingFile) {
  testutil::WriteFile(path_, std::string(5000, 'x'));
  Save(0, 0, MakeDib(2, 2), 0, 0);
  EXPECT_EQ(ReadFile(path_).size(), 54u + 16);
}

// Every row of the ownership table, and the block handed back untouched.
TEST_F(SaveBmpTest, OwnershipOfTheBlocks) {
  struct Case {
    int keep_source;
    int box_width;
    bool caller_block_lives;
  } cases[] = {{0, 0, false}, {0, 8, false}, {1, 0, true}, {1, 8, true}, {-7, 8, true}};
  for (const Case& c : cases) {
    const Bytes dib = DibBytes(16, 8);
    HGLOBAL block = MakeBlock(dib);
    Save(c.box_width, 100, block, 0, c.keep_source);
    EXPECT_TRUE(testutil::Exists(path_));
    EXPECT_EQ(IsLive(block), c.caller_block_lives) << c.keep_source << "/" << c.box_width;
    if (c.caller_block_lives) {
      EXPECT_EQ(BlockBytes(block), dib);
      EXPECT_EQ(GlobalUnlock(block), FALSE);  // no lock left behind
      EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
      GlobalFree(block);
    }
    EXPECT_EQ(NewBlocks(), 0) << "scaled copy leaked";
    std::remove(path_.c_str());
  }
}

// Blocks that cannot be written: no file, nothing read outside the block,
// released only when handed over.
TEST_F(SaveBmpTest, TurnsAwayBlocksItCannotWrite) {
  auto header = [](std::int32_t w, std::int32_t h, std::size_t size) {
    Bytes bytes(size, 0);
    std::memcpy(bytes.data() + 4, &w, 4);
    std::memcpy(bytes.data() + 8, &h, 4);
    return bytes;
  };
  struct Case {
    const char* what;
    Bytes block;
  } cases[] = {
      {"zero width", header(0, 4, 40 + 64)},
      {"negative width", header(-3, 4, 40 + 64)},
      {"zero height", header(4, 0, 40 + 64)},
      {"top-down", header(4, -4, 40 + 64)},
      {"smaller than it says", header(4, 4, 40 + 47)},
      {"beyond the file format", header(40000, 40000, 40 + 64)},
      {"shorter than a header", Bytes(24, 0)},
  };
  for (const Case& c : cases) {
    for (int keep : {0, 1}) {
      HGLOBAL block = MakeBlock(c.block);
      Save(0, 0, block, 0, keep);
      EXPECT_FALSE(testutil::Exists(path_)) << c.what;
      EXPECT_EQ(IsLive(block), keep != 0) << c.what;
      if (keep) GlobalFree(block);
      Save(10, 10, block = MakeBlock(c.block), 0, keep);
      EXPECT_FALSE(testutil::Exists(path_)) << c.what << " boxed";
      if (keep) GlobalFree(block);
    }
  }
  EXPECT_EQ(pld::Recorded().prepare_dib_calls, 0);
  EXPECT_EQ(NewBlocks(), 0);
}

TEST_F(SaveBmpTest, NegativeOrOversizedFitWritesNothing) {
  struct Case {
    int box_width, box_height;
  } cases[] = {{-10, 10}, {10, -3}, {-1, -1}, {2000000000, 2000000000}};
  for (const Case& c : cases) {
    for (int keep : {0, 1}) {
      HGLOBAL block = MakeDib(40, 20);
      Save(c.box_width, c.box_height, block, 0, keep);
      EXPECT_FALSE(testutil::Exists(path_)) << c.box_width << "x" << c.box_height;
      EXPECT_EQ(IsLive(block), keep != 0);
      if (keep) GlobalFree(block);
    }
  }
  EXPECT_EQ(pld::Recorded().prepare_dib_calls, 0);
  EXPECT_EQ(NewBlocks(), 0);
}

// Only the file has the format's 4 GiB limit: a block of more than 4 GiB
// that the box shrinks gives its file. 120000 x 12000 pixels (4.32 GB) into
// 800 x 800 fits to 800 x 80, every result pixel the source pixel at the
// centre of its 150 x 150 cell; only those, and their neighbours, are
// written, so the block's other pages are never touched.
TEST_F(SaveBmpTest, ABlockOfMoreThanFourGibibytesShrinksIntoItsFile) {
  constexpr std::int32_t kWidth = 120000, kHeight = 12000, kCell = 150;
  constexpr std::int32_t kOutWidth = 800, kOutHeight = 80;
  const std::size_t stride = testdib::Stride(kWidth);
  const std::uint64_t size = 40 + std::uint64_t{stride} * kHeight;
  ASSERT_GT(size, std::uint64_t{1} << 32);
  if (sizeof(SIZE_T) < sizeof size) GTEST_SKIP() << "no block of over 4 GiB with a 32-bit SIZE_T";
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size));
  if (!block) GTEST_SKIP() << "no 4.32 GB block to be had here";
  auto* p = static_cast<std::uint8_t*>(block);
  const std::int32_t fields[] = {40, kWidth, kHeight};
  std::memcpy(p, fields, sizeof fields);
  auto colour = [](int c, int r, std::uint8_t* bgr) {
    bgr[0] = static_cast<std::uint8_t>(c % 251);
    bgr[1] = static_cast<std::uint8_t>(r);
    bgr[2] = static_cast<std::uint8_t>(1 + c / 251);
  };
  for (int r = 0; r < kOutHeight; ++r) {
    std::uint8_t* row = p + 40 + std::size_t(r * kCell + kCell / 2) * stride;
    for (int c = 0; c < kOutWidth; ++c) {
      std::uint8_t* centre = row + 3 * std::size_t(c * kCell + kCell / 2);
      std::memset(centre - 3, 0xEE, 9);  // a neighbour taken shows as 0xEE
      colour(c, r, centre);
    }
  }
  Save(800, 800, block, 300, 0);
  EXPECT_FALSE(IsLive(block)) << "handed over, and released";

  const Bytes file = ReadFile(path_);
  const std::size_t out_stride = testdib::Stride(kOutWidth);
  ASSERT_EQ(file.size(), 54 + out_stride * kOutHeight);
  EXPECT_EQ(testutil::I32(file, 18), kOutWidth);
  EXPECT_EQ(testutil::I32(file, 22), kOutHeight);
  int wrong = 0;
  for (int r = 0; r < kOutHeight; ++r) {
    for (int c = 0; c < kOutWidth; ++c) {
      std::uint8_t want[3];
      colour(c, r, want);
      wrong += std::memcmp(&file[54 + r * out_stride + std::size_t{3} * c], want, 3) != 0;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(NewBlocks(), 0);
}

TEST_F(SaveBmpTest, BlockThatCannotBeLockedIsNeverReleased) {
  HGLOBAL block = MakeDib(4, 4);
  {
    FaultInjector faults;
    faults.FailCall(Call::GlobalLock, 1, ERROR_INVALID_HANDLE);
    Save(0, 0, block, 0, 0);
  }
  EXPECT_FALSE(testutil::Exists(path_));
  EXPECT_TRUE(IsLive(block));
  GlobalFree(block);
  Save(0, 0, nullptr, 0, 0);  // a null block is ignored
  EXPECT_FALSE(testutil::Exists(path_));
}

TEST_F(SaveBmpTest, PrepareDibFailureWritesNothing) {
  pld::PrepareDIBWill(pld::Prepare::kFail);
  for (int keep : {0, 1}) {
    HGLOBAL block = MakeDib(8, 8);
    Save(4, 4, block, 0, keep);
    EXPECT_FALSE(testutil::Exists(path_));
    EXPECT_EQ(IsLive(block), keep != 0);
    if (keep) {
      EXPECT_EQ(GlobalUnlock(block), FALSE);
      EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
      GlobalFree(block);
    }
  }
  EXPECT_EQ(pld::Recorded().constructed.size(), 2u);
}

// An exception from the picture library reaches the caller after its object
// is gone, with the source unlocked and released only if it was handed over.
TEST_F(SaveBmpTest, ExceptionFromPictureLibraryPassesThrough) {
  pld::PrepareDIBWill(pld::Prepare::kThrow);
  for (int keep : {0, 1}) {
    HGLOBAL block = MakeDib(8, 8);
    EXPECT_THROW(Save(4, 4, block, 0, keep), pld::Failure);
    EXPECT_EQ(pld::Recorded().constructed.size(), pld::Recorded().destroyed.size());
    EXPECT_FALSE(testutil::Exists(path_));
    EXPECT_EQ(IsLive(block), keep != 0);
    if (keep) {
      EXPECT_EQ(GlobalUnlock(block), FALSE);
      EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
      GlobalFree(block);
    }
  }
  EXPECT_EQ(NewBlocks(), 0);
}

// Faults after the size is known. Locks are counted from the start of the
// call: the header, then (scaled) Nearest's source and new block, then the
// block to write from. The file that was there stands after every one of
// them, whole, and nothing else is left beside it.
TEST_F(SaveBmpTest, FaultsKeepTheFileThatWasThereAndReleaseAsTheTableSays) {
  struct Case {
    const char* what;
    int box_width;  // 0: unscaled, 4: scaled
    Call call;
    int nth;
    bool write_block_released;  // false where the block could not be opened
  } cases[] = {
      {"file image allocation", 0, Call::GlobalAlloc, 1, true},
      {"file image allocation, scaled", 4, Call::GlobalAlloc, 1, true},
      {"new block lock in Nearest", 4, Call::GlobalLock, 3, true},
      {"write block lock", 0, Call::GlobalLock, 2, false},
      {"write block lock, scaled", 4, Call::GlobalLock, 4, true},
      {"open of the file there", 0, Call::CreateFileA, 1, true},
      {"create of the new file", 0, Call::CreateFileA, 6, true},
      {"create of the new file, scaled", 4, Call::CreateFileA, 6, true},
      {"write (a full disk)", 0, Call::WriteFile, 1, true},
      {"write, scaled", 4, Call::WriteFile, 1, true},
      {"flush", 0, Call::FlushFileBuffers, 1, true},
      {"close", 0, Call::CloseHandle, 5, true},
      {"security", 0, Call::SetFileSecurityA, 2, true},
      {"rename", 0, Call::MoveFileExA, 1, true},
  };
  for (const Case& c : cases) {
    for (int keep : {0, 1}) {
      testutil::WriteFile(path_, std::string("old"));
      HGLOBAL block = MakeDib(8, 8);
      {
        FaultInjector faults;
        faults.FailCall(c.call, c.nth,
                        c.call == Call::WriteFile ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
        Save(c.box_width, 4, block, 0, keep);
        EXPECT_TRUE(faults.Fired()) << c.what;
      }
      EXPECT_EQ(ReadFile(path_), Bytes({'o', 'l', 'd'})) << c.what;
      EXPECT_EQ(dir_.List(), std::set<std::string>{"out.bmp"}) << c.what;
      const bool caller_block_lives = keep || (!c.write_block_released && c.box_width == 0);
      EXPECT_EQ(IsLive(block), caller_block_lives) << c.what << " keep=" << keep;
      if (IsLive(block)) GlobalFree(block);
      EXPECT_EQ(NewBlocks(), 0) << c.what << " keep=" << keep;
      std::remove(path_.c_str());
    }
  }
}

TEST_F(SaveBmpTest, ShortWriteLeavesNoPartialFile) {
  for (bool earlier : {false, true}) {
    if (earlier) testutil::WriteFile(path_, std::string("old"));
    HGLOBAL block = MakeDib(64, 64);
    {
      FaultInjector faults;
      faults.ShortWrite(1, 100);
      Save(0, 0, block, 0, 0);
      EXPECT_TRUE(faults.Fired());
    }
    if (earlier) {
      EXPECT_EQ(ReadFile(path_), Bytes({'o', 'l', 'd'}));
    } else {
      EXPECT_FALSE(testutil::Exists(path_));
    }
    EXPECT_EQ(dir_.List().size(), earlier ? 1u : 0u);
    EXPECT_FALSE(IsLive(block));
    EXPECT_EQ(NewBlocks(), 0);
  }
}

#ifndef _WIN32
// The new file takes the old one's place with its permissions, owner and
// group, as a file written over in place kept them.
TEST_F(SaveBmpTest, AReplacedFileKeepsItsPermissionsOwnerAndGroup) {
  testutil::WriteFile(path_, std::string("old"));
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path_.c_str(), 1234, 2345), 0);
  }
  Save(0, 0, MakeDib(2, 2), 0, 0);
  EXPECT_EQ(ReadFile(path_).size(), 54u + 16);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }
}

// A device or a FIFO is written as it is, in place, and never removed, also
// when the write fails (a full device). Device nodes need root to be made.
// A file the caller may write but not replace (another user's, in a
// directory with the sticky bit; one a bind mount holds in place) keeps its
// bytes, and the new file goes: nothing is left beside it.
TEST_F(SaveBmpTest, AFileThatCannotBeReplacedKeepsItsBytesAndNothingIsLeft) {
  const std::string shared = dir_.File("shared"), file = dir_.File("shared/out.bmp");
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  testutil::WriteFile(file, std::string("theirs"));
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const bool other_owner = ::geteuid() == 0 && ::chown(file.c_str(), 1234, 1234) == 0;
  const int exit = testutil::AsAnotherUser([&] {
    CFileExporter exporter;
    std::string name = file;
    exporter.SaveBMP(&name[0], 0, 0, MakeDib(4, 4), 0, 0);
    return 0;
  });
  if (other_owner && exit == 0) {
    EXPECT_EQ(ReadFile(file), Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(shared))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"out.bmp"});
  }

  const std::string held = dir_.File("held.bmp");
  testutil::WriteFile(path_, std::string("old"));
  testutil::WriteFile(held, std::string("bound"));
  if (::geteuid() != 0 ||
      std::system(("mount --bind " + held + " " + path_ + " 2>/dev/null").c_str()) != 0) {
    if (!other_owner || exit != 0) GTEST_SKIP() << "neither another user nor a bind mount here";
    return;
  }
  Save(0, 0, MakeDib(4, 4), 0, 0);
  const Bytes left = ReadFile(path_);
  const std::set<std::string> names = dir_.List();
  std::system(("umount " + path_).c_str());
  EXPECT_EQ(left, Bytes({'b', 'o', 'u', 'n', 'd'}));
  EXPECT_EQ(names, (std::set<std::string>{"held.bmp", "out.bmp", "shared"}));
  EXPECT_EQ(NewBlocks(), 0);
}

TEST_F(SaveBmpTest, DevicesAndFifosAreWrittenInPlaceAndNeverRemoved) {
  const Bytes expected = [&] {
    Save(0, 0, MakeDib(5, 3), 300, 0);
    Bytes file = ReadFile(path_);
    std::remove(path_.c_str());
    return file;
  }();
  ASSERT_EQ(expected.size(), 54u + 3 * 16);

  // The reading end is open before the export, as a reader's would be; the
  // whole file fits in the pipe.
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(read_end, 0);
  std::string fifo_name = fifo;
  CFileExporter exporter;
  exporter.SaveBMP(&fifo_name[0], 0, 0, MakeDib(5, 3), 300, 0);
  Bytes received(expected.size() + 16);
  const ssize_t got = ::read(read_end, received.data(), received.size());
  ::close(read_end);
  received.resize(got > 0 ? static_cast<size_t>(got) : 0);
  EXPECT_EQ(received, expected);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  struct Device {
    const char* name;
    unsigned minor;  // of major 1: 3 is null, 7 is full
  } devices[] = {{"null", 3}, {"full", 7}};
  for (const Device& d : devices) {
    const std::string node = dir_.File(d.name);
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, d.minor)) != 0) {
      GTEST_SKIP() << "no device nodes can be made here";
    }
    std::string node_name = node;
    exporter.SaveBMP(&node_name[0], 0, 0, MakeDib(5, 3), 300, 0);
    ASSERT_EQ(::lstat(node.c_str(), &st), 0) << d.name;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << d.name;
    EXPECT_EQ(st.st_rdev, makedev(1, d.minor)) << d.name;
  }
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"fifo", "full", "null"}));
  EXPECT_EQ(NewBlocks(), 0);
}

// A link is followed: the file it names is replaced and the link stays, and
// a failed write leaves both as they were. A link to nowhere, and a loop of
// links, are left as they are, and nothing is written.
TEST_F(SaveBmpTest, LinksAreFollowedToTheFileTheyName) {
  const std::string named = dir_.File("named.bmp");
  testutil::WriteFile(named, std::string("old"));
  ASSERT_EQ(::symlink("named.bmp", path_.c_str()), 0);
  {
    FaultInjector faults;
    faults.FailCall(Call::WriteFile, 1, ERROR_DISK_FULL);
    Save(0, 0, MakeDib(2, 2), 0, 0);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadFile(named), Bytes({'o', 'l', 'd'}));
  Save(0, 0, MakeDib(2, 2), 0, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadFile(named).size(), 54u + 16);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"named.bmp", "out.bmp"}));

  std::remove(named.c_str());
  Save(0, 0, MakeDib(2, 2), 0, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(dir_.List(), std::set<std::string>{"out.bmp"});
  std::remove(path_.c_str());
  ASSERT_EQ(::symlink("out.bmp", path_.c_str()), 0);
  Save(0, 0, MakeDib(2, 2), 0, 0);
  EXPECT_EQ(std::filesystem::read_symlink(path_), "out.bmp");
  EXPECT_EQ(dir_.List(), std::set<std::string>{"out.bmp"});
  EXPECT_EQ(NewBlocks(), 0);
}
#endif  // _WIN32

// Another holder of the file keeps it: CreateFileA fails with a sharing
// violation and the holder's bytes are not truncated.
TEST_F(SaveBmpTest, FileHeldWithoutSharingIsLeftAlone) {
  HANDLE holder = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(holder, "held", 4, &written, nullptr));
  HGLOBAL block = MakeDib(4, 4);
  Save(0, 0, block, 0, 0);
  CloseHandle(holder);
  EXPECT_EQ(ReadFile(path_), Bytes({'h', 'e', 'l', 'd'}));
  EXPECT_FALSE(IsLive(block));
}

// Two instances, and one instance on several threads, give the files that
// serial calls give.
TEST_F(SaveBmpTest, ConcurrentCallsMatchSerialCalls) {
  constexpr int kThreads = 8;
  auto path_of = [&](const char* kind, int i) {
    return dir_.File(std::string(kind) + std::to_string(i) + ".bmp");
  };
  auto save_one = [&](CFileExporter& exporter, std::string path, int i) {
    exporter.SaveBMP(&path[0], 30 + i * 7, 30 + i * 5, MakeDib(50 + i, 40 + i), 96 + i, 0);
  };
  CFileExporter serial;
  for (int i = 0; i < kThreads; ++i) save_one(serial, path_of("serial", i), i);

  CFileExporter shared, other;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { save_one(shared, path_of("shared", i), i); });
    threads.emplace_back([&, i] { save_one(i % 2 ? other : shared, path_of("mixed", i), i); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    const Bytes expected = ReadFile(path_of("serial", i));
    ASSERT_GT(expected.size(), 54u);
    EXPECT_EQ(ReadFile(path_of("shared", i)), expected) << i;
    EXPECT_EQ(ReadFile(path_of("mixed", i)), expected) << i;
  }
  EXPECT_EQ(NewBlocks(), 0);
}

// Threads saving into one file at once follow one another: the file ends
// as one whole image of theirs, and nothing is left beside it (on Windows
// contention once left temporary files there).
TEST_F(SaveBmpTest, ConcurrentCallsIntoOneFileLeaveOneWholeFile) {
  constexpr int kThreads = 8;
  std::vector<Bytes> expected;
  for (int i = 0; i < kThreads; ++i) {
    Save(0, 0, MakeDib(20 + i, 10), 0, 0);
    expected.push_back(ReadFile(path_));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 4; ++k) {
        CFileExporter exporter;
        std::string path = path_;
        exporter.SaveBMP(&path[0], 0, 0, MakeDib(20 + i, 10), 0, 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  const Bytes last = ReadFile(path_);
  EXPECT_NE(std::find(expected.begin(), expected.end(), last), expected.end());
  EXPECT_EQ(dir_.List(), std::set<std::string>{"out.bmp"});
  EXPECT_EQ(NewBlocks(), 0);
}

}  // namespace
