// How ConvFile puts its JPEG in place: a file it replaces keeps its mode,
// owner, group, ACL and extended attributes, a new file gets the mode the
// umask leaves, a link is followed to the file it names, and the JPEG is on
// disk before it takes the destination's name.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ridariv/ridariv.h"
#include "testing/faults/sibling_fault_injector.h"
#include "testing/faults/win32_fault_injector.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"

namespace {

using ridariv::posix::Call;
using siblings::faults::SiblingFaultInjector;
using testutil::Bytes;

const std::string kOldDest = "the destination's old bytes";

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

class ConvFileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override { testutil::WriteFile(source_, imagefiles::MakeBMP24(truth_)); }

  int Convert() {
    CPictureLibrary library;
    return library.ConvFile(source_.data(), dest_.data(), RIDARIV_CONVERT_JPEG, 0, 2, 0, 90);
  }

  // Whether the file at path holds the JPEG of the source.
  bool HoldsTheJpeg(const std::string& path) {
    const imagefiles::Image decoded = imagefiles::DecodeWithDjpeg(path);
    return decoded.width == truth_.width && decoded.height == truth_.height &&
           imagefiles::PSNR(decoded, truth_) >= 30;
  }

  const imagefiles::Image truth_ = imagefiles::Pattern(24, 16);
  testutil::TempDir dir_;
  std::string source_ = dir_.File("source.bmp");
  std::string dest_ = dir_.File("out.jpg");
};

// With the umask at 022 a new file would be 0644: none of these is.
TEST_F(ConvFileReplaceTest, AReplacedFileKeepsItsModeOwnerAndGroup) {
  // Only root may give a file away; another process keeps what it may.
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 1234 : geteuid();
  const gid_t group = root ? 2345 : getegid();
  const mode_t old_umask = umask(022);
  for (mode_t mode : {0600, 0640, 0660, 0604, 0444}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    std::remove(dest_.c_str());
    testutil::WriteFile(dest_, kOldDest);
    ASSERT_EQ(chown(dest_.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(dest_.c_str(), mode), 0);
    ASSERT_EQ(Convert(), RIDARIV_OK);
    EXPECT_TRUE(HoldsTheJpeg(dest_));
    const struct stat info = StatOf(dest_);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
  }
  umask(old_umask);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source.bmp", "out.jpg"}));
}

// The JPEG keeps the replaced file's access ACL and extended attributes: a
// file that lost an ACL narrower than its mode's group bits would be open
// to its whole group. It once lost them.
TEST_F(ConvFileReplaceTest, AReplacedFileKeepsItsAclAndExtendedAttributes) {
  testutil::WriteFile(dest_, kOldDest);
  if (!testutil::SetAccessAcl(dest_, "u::rw-,u:65534:rw-,g::---,m::rw-,o::---") ||
      ::setxattr(dest_.c_str(), "user.origin", "scanner 7", 9, 0) != 0)
    GTEST_SKIP() << "this file system keeps no ACL or user attributes";
  const std::string before = testutil::AccessAclOf(dest_);
  ASSERT_NE(before.find("group::---"), std::string::npos) << before;
  ASSERT_EQ(Convert(), RIDARIV_OK);
  EXPECT_TRUE(HoldsTheJpeg(dest_));
  EXPECT_EQ(testutil::AccessAclOf(dest_), before);
  char value[32] = {};
  EXPECT_EQ(::getxattr(dest_.c_str(), "user.origin", value, sizeof value), 9);
  EXPECT_STREQ(value, "scanner 7");
}

// Where the ACL cannot be given to the JPEG, the file it would have
// replaced stays: the JPEG would have been open to more people.
TEST_F(ConvFileReplaceTest, AnAclThatCannotBeKeptLeavesTheFormerFile) {
  testutil::WriteFile(dest_, kOldDest);
  if (!testutil::SetAccessAcl(dest_, "u::rw-,u:65534:rw-,g::---,m::rw-,o::---"))
    GTEST_SKIP() << "this file system keeps no ACL";
  SiblingFaultInjector faults;
  faults.FailCall(Call::fsetxattr, 1, EPERM);
  EXPECT_EQ(Convert(), RIDARIV_E_WRITE_DEST);
  EXPECT_EQ(testutil::ReadFile(dest_), Bytes(kOldDest.begin(), kOldDest.end()));
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source.bmp", "out.jpg"}));
}

// The JPEG's temporary file, caught as the conversion ends after its first
// write, is readable by no more than the file it replaces: no one who could
// not read the destination opens it meanwhile and reads the JPEG through
// it. It once had the mode the umask leaves until the conversion was done.
TEST_F(ConvFileReplaceTest, TheTemporaryFileIsNoMoreReadableThanTheFileItReplaces) {
  const mode_t old_umask = umask(022);
  testutil::WriteFile(dest_, kOldDest);
  ASSERT_EQ(chmod(dest_.c_str(), 0600), 0);
  int first_write = 0;
  {
    win32::faults::FaultInjector sequence;
    SiblingFaultInjector faults;
    ASSERT_EQ(Convert(), RIDARIV_OK);
    const std::vector<std::string> trace = sequence.Trace();
    first_write =
        static_cast<int>(std::find(trace.begin(), trace.end(), "ridariv:write") - trace.begin()) +
        1;
    ASSERT_LE(first_write, static_cast<int>(trace.size()));
  }
  testutil::WriteFile(dest_, kOldDest);
  const pid_t pid = fork();
  if (pid == 0) {
    win32::faults::FaultInjector sequence;
    SiblingFaultInjector faults;
    sequence.ExitAfterNthCall(first_write, 77);
    Convert();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77);
  std::set<std::string> names = dir_.List();
  names.erase("source.bmp");
  names.erase("out.jpg");
  ASSERT_EQ(names.size(), 1u);
  const mode_t temporary = StatOf(dir_.File(*names.begin())).st_mode;
  EXPECT_EQ(temporary & 077, 0u) << std::oct << temporary;
  ASSERT_EQ(Convert(), RIDARIV_OK);
  umask(old_umask);
  EXPECT_EQ(StatOf(dest_).st_mode & 07777, 0600u);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source.bmp", "out.jpg"}));
}

TEST_F(ConvFileReplaceTest, AnOwnerThatMayNotBeSetIsLeftAndTheModeStillKept) {
  testutil::WriteFile(dest_, kOldDest);
  ASSERT_EQ(chmod(dest_.c_str(), 0640), 0);
  SiblingFaultInjector faults;
  faults.FailCall(Call::fchown, 1, EPERM, true);
  ASSERT_EQ(Convert(), RIDARIV_OK);
  EXPECT_GE(faults.Calls(Call::fchown), 1);
  EXPECT_EQ(StatOf(dest_).st_mode & 07777, 0640u);
  EXPECT_TRUE(HoldsTheJpeg(dest_));
}

TEST_F(ConvFileReplaceTest, ANewFileGetsTheModeTheUmaskLeaves) {
  for (mode_t mask : {022, 027, 077}) {
    SCOPED_TRACE(testing::Message() << std::oct << mask);
    std::remove(dest_.c_str());
    const mode_t old_umask = umask(mask);
    const int rc = Convert();
    umask(old_umask);
    ASSERT_EQ(rc, RIDARIV_OK);
    const struct stat info = StatOf(dest_);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(info.st_uid, geteuid());
  }
}

// A link stays a link: the file it names is replaced, even through a chain
// of links, relative ones included; one that names no file is refused and
// left as it is. A second hard link keeps the old bytes, as the JPEG is a
// new file.
TEST_F(ConvFileReplaceTest, LinksAreFollowedToTheFileTheyName) {
  const std::string real = dir_.File("real.jpg");
  namespace fs = std::filesystem;
  ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0755), 0);
  const std::string deep = dir_.File("sub/deep.jpg");

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it says
    std::string file;                                        // the file named at the end
    bool exists;  // false: the link names nothing, and is refused
  };
  const std::vector<Case> cases = {
      {"absolute", {{dest_, real}}, real, true},
      {"relative", {{dest_, "real.jpg"}}, real, true},
      {"chain into another directory",
       {{dest_, "sub/hop"}, {dir_.File("sub/hop"), "deep.jpg"}},
       deep,
       true},
      {"to no file yet", {{dest_, "real.jpg"}}, real, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : {dest_, real, deep, dir_.File("sub/hop")})
      std::remove(path.c_str());
    if (c.exists) {
      testutil::WriteFile(c.file, kOldDest);
      ASSERT_EQ(chmod(c.file.c_str(), 0600), 0);
    }
    for (const auto& [link, target] : c.links) fs::create_symlink(target, link);
    ASSERT_EQ(Convert(), c.exists ? RIDARIV_OK : RIDARIV_E_WRITE_DEST);
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(link.first)) << link.first;
    if (c.exists) {
      EXPECT_TRUE(HoldsTheJpeg(c.file));
    } else {
      EXPECT_FALSE(testutil::Exists(c.file));
    }
    if (c.exists) {
      EXPECT_EQ(StatOf(c.file).st_mode & 07777, 0600u);
    }
    // No temporary file is left in either directory.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      EXPECT_EQ(entry.path().filename().string().rfind(".ridariv-", 0), std::string::npos)
          << entry.path();
  }

  for (const std::string& path : {dest_, real, deep, dir_.File("sub/hop")})
    std::remove(path.c_str());
  testutil::WriteFile(dest_, kOldDest);
  const std::string second = dir_.File("second-name.jpg");
  ASSERT_EQ(link(dest_.c_str(), second.c_str()), 0);
  ASSERT_EQ(Convert(), RIDARIV_OK);
  EXPECT_TRUE(HoldsTheJpeg(dest_));
  EXPECT_EQ(testutil::ReadFile(second), Bytes(kOldDest.begin(), kOldDest.end()));
}

// A file there that the caller could not open for writing is not replaced,
// though the directory would let a rename do it: another user's file in a
// shared directory, or (for a caller bound by permissions) a read-only one.
TEST_F(ConvFileReplaceTest, AFileTheCallerMayNotWriteIsNotReplaced) {
  testutil::WriteFile(dest_, kOldDest);
  const Bytes former(kOldDest.begin(), kOldDest.end());
  int result;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(source_.c_str(), 0644), 0);
    ASSERT_EQ(::chown(dest_.c_str(), 1234, 1234), 0);
    ASSERT_EQ(::chmod(dest_.c_str(), 0644), 0);
    result = testutil::AsAnotherUser([&] { return -Convert(); });
    ASSERT_NE(result, 99) << "could not become another user";
    result = -result;
  } else {
    ASSERT_EQ(::chmod(dest_.c_str(), 0444), 0);
    result = Convert();
  }
  EXPECT_EQ(result, RIDARIV_E_WRITE_DEST);
  EXPECT_EQ(testutil::ReadFile(dest_), former);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source.bmp", "out.jpg"}));
}

// Replaced by a file, a FIFO or device node would be gone for every other
// user of it (as root, /dev/null).
TEST_F(ConvFileReplaceTest, ANodeThatIsNoFileIsLeftAlone) {
  ASSERT_EQ(mkfifo(dest_.c_str(), 0644), 0);
  EXPECT_EQ(Convert(), RIDARIV_E_WRITE_DEST);
  EXPECT_TRUE(S_ISFIFO(StatOf(dest_).st_mode));
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source.bmp", "out.jpg"}));
}

TEST_F(ConvFileReplaceTest, ALinkLoopIsAWriteError) {
  namespace fs = std::filesystem;
  fs::create_symlink("loop-b", dest_);
  fs::create_symlink("out.jpg", dir_.File("loop-b"));
  EXPECT_EQ(Convert(), RIDARIV_E_WRITE_DEST);
  EXPECT_TRUE(fs::is_symlink(dest_));
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source.bmp", "out.jpg", "loop-b"}));
}

// The JPEG is flushed to disk before the rename makes it the destination,
// and the directory after it, so that a power cut leaves the old file or
// the whole new one, and a success stays; a failed
// flush leaves the old file.
TEST_F(ConvFileReplaceTest, TheJpegIsOnDiskBeforeItTakesTheDestinationsNameAndTheRenameAfter) {
  testutil::WriteFile(dest_, kOldDest);
  {
    win32::faults::FaultInjector sequence;
    SiblingFaultInjector faults;
    ASSERT_EQ(Convert(), RIDARIV_OK);
    const std::vector<std::string> trace = sequence.Trace();
    auto first = [&](const std::string& name) {
      return std::find(trace.begin(), trace.end(), name) - trace.begin();
    };
    auto last = [&](const std::string& name) {
      return trace.rend() - std::find(trace.rbegin(), trace.rend(), name) - 1;
    };
    EXPECT_EQ(faults.Calls(Call::fsync), 2);
    EXPECT_GT(first("ridariv:fsync"), last("ridariv:write"));
    EXPECT_LT(first("ridariv:fsync"), first("ridariv:rename"));
    EXPECT_GT(last("ridariv:fsync"), first("ridariv:rename"));
  }
  testutil::WriteFile(dest_, kOldDest);
  {
    SiblingFaultInjector faults;
    faults.FailCall(Call::fsync, 1, EIO);
    EXPECT_EQ(Convert(), RIDARIV_E_WRITE_DEST);
  }
  EXPECT_EQ(testutil::ReadFile(dest_), Bytes(kOldDest.begin(), kOldDest.end()));
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source.bmp", "out.jpg"}));
}

}  // namespace
