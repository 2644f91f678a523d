// A power cut right after a call reports success: each operation runs on an
// ext4 file system in a loop-mounted image, which is then shut down as a
// power loss would leave it (FS_IOC_SHUTDOWN with NOLOGFLUSH: nothing more
// of the journal reaches the disk) and mounted again. What the call
// reported must be on the disk: the merge, the BMP, the JPEG, and nothing
// beside them but, at most, the lock file the call was letting go of. Needs root and a kernel that
// loop-mounts; skipped elsewhere.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "bitmap/dib_builder.h"
#include "testing/images/decode_jpeg.h"
#include "testing/images/image_files.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

#ifndef FS_IOC_SHUTDOWN
#define FS_IOC_SHUTDOWN _IOR('X', 125, std::uint32_t)
#endif
#ifndef FS_GOING_FLAGS_NOLOGFLUSH
#define FS_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

namespace {

using testutil::ReadFile;

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// An ext4 image of its own, mounted while the object lives.
class Ext4Image {
 public:
  Ext4Image() {
    mount_ = dir_.File("mnt");
    if (::geteuid() != 0 || ::mkdir(mount_.c_str(), 0755) != 0) return;
    image_ = dir_.File("disk.img");
    if (!Run("truncate -s 64M " + image_) || !Run("mkfs.ext4 -q -F " + image_)) return;
    mounted_ = Mount();
  }
  ~Ext4Image() {
    if (mounted_) Run("umount " + mount_);
  }

  bool mounted() const { return mounted_; }
  std::string File(const std::string& name) const { return mount_ + "/" + name; }

  // Everything so far on the disk, as the files a test starts from.
  void Sync() const { Run("sync -f " + mount_); }

  // The power goes: the file system stops where it stands, its journal as
  // far as it reached the disk; then it is mounted again, and replays that.
  bool CutThePowerAndMountAgain() {
    const int fd = ::open(mount_.c_str(), O_RDONLY | O_DIRECTORY);
    std::uint32_t flags = FS_GOING_FLAGS_NOLOGFLUSH;
    const bool shut = fd >= 0 && ::ioctl(fd, FS_IOC_SHUTDOWN, &flags) == 0;
    if (fd >= 0) ::close(fd);
    mounted_ = !Run("umount " + mount_);
    return shut && !mounted_ && (mounted_ = Mount());
  }

  // The files on the disk but the lock file, whose removal the call does
  // not wait for (the next call takes it over and removes it).
  std::set<std::string> List() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mount_))
      if (entry.path().filename() != "lost+found" &&
          !testutil::IsReplacementLeftover(entry.path().filename().string()))
        names.insert(entry.path().filename().string());
    return names;
  }

 private:
  bool Mount() { return Run("mount -o loop " + image_ + " " + mount_); }

  testutil::TempDir dir_;
  std::string mount_, image_;
  bool mounted_ = false;
};

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << "no loop-mounted ext4 here (needs root)";
  }
  Ext4Image disk_;
};

TEST_F(PowerCutTest, AMergeReportedIsOnTheDisk) {
  const std::string source = disk_.File("s.pdf"), target = disk_.File("t.pdf");
  pdfmaker::MakePdf(source, "S", 3);
  pdfmaker::MakePdf(target, "T", 2);
  disk_.Sync();
  CFileExporter exporter;
  ASSERT_EQ(exporter.AddPDF(const_cast<char*>(source.c_str()), const_cast<char*>(target.c_str())),
            0);
  ASSERT_TRUE(disk_.CutThePowerAndMountAgain());
  EXPECT_EQ(pdfmaker::QpdfCheck(target), 0);
  EXPECT_EQ(pdfmaker::PageTags(target),
            pdfmaker::Concat(pdfmaker::Tags("S", 3), pdfmaker::Tags("T", 2)));
  EXPECT_EQ(disk_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
}

TEST_F(PowerCutTest, ABmpWrittenIsOnTheDisk) {
  std::string path = disk_.File("out.bmp");
  testutil::WriteFile(path, std::string("the former file"));
  disk_.Sync();
  CFileExporter exporter;
  exporter.SaveBMP(&path[0], 0, 0, testdib::MakeDib(64, 48), 300, 0);
  const testutil::Bytes written = ReadFile(path);
  ASSERT_EQ(written.size(), 54u + 64 * 3 * 48);
  ASSERT_TRUE(disk_.CutThePowerAndMountAgain());
  EXPECT_EQ(ReadFile(path), written);
  EXPECT_EQ(disk_.List(), std::set<std::string>{"out.bmp"});
}

TEST_F(PowerCutTest, AJpegReportedIsOnTheDisk) {
  std::string source = disk_.File("in.bmp"), dest = disk_.File("out.jpg");
  testutil::WriteFile(source, imagefiles::MakeBMP24(imagefiles::Pattern(320, 200)));
  testutil::WriteFile(dest, std::string("the former file"));
  disk_.Sync();
  CFileExporter exporter;
  ASSERT_EQ(exporter.EncodeJPEG_Main(&source[0], &dest[0], 90, 0, 0, 0), 0);
  const testutil::Bytes written = ReadFile(dest);
  ASSERT_TRUE(disk_.CutThePowerAndMountAgain());
  EXPECT_EQ(ReadFile(dest), written);
  EXPECT_TRUE(testutil::DecodeJpeg(ReadFile(dest)).complete);
  EXPECT_EQ(disk_.List(), (std::set<std::string>{"in.bmp", "out.jpg"}));
}

}  // namespace
