// LockFileEx, UnlockFileEx, GetFileInformationByHandle, handles that share
// deletion, and the security and template a new file is created with.
#ifndef _WIN32
#include <sys/xattr.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "layer_test_util.h"

namespace {

using layertest::kUnset;
using layertest::TempDir;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Open(const std::string& path, DWORD share = kShareAll, DWORD disposition = OPEN_ALWAYS) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One byte far past any end of file, where the library takes its locks.
OVERLAPPED FarByte() {
  OVERLAPPED at = {};
  at.Offset = 0xFFFFFF00u;
  at.OffsetHigh = 0x7FFFFFFFu;
  return at;
}

// Locks belong to handles: a second handle of the file, in the same
// process, is refused while the first holds the byte, and gets it once the
// first lets go or closes. A lock past the end keeps no reader out.
TEST(FileLocksTest, ALockBelongsToItsHandle) {
  TempDir dir;
  const std::string path = dir.File("f");
  HANDLE first = Open(path), second = Open(path);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(first, "bytes", 5, &written, nullptr));
  OVERLAPPED at = FarByte();
  ASSERT_TRUE(LockFileEx(first, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
  SetLastError(kUnset);
  EXPECT_FALSE(
      LockFileEx(second, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  char read[5];
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(second, read, 5, &got, nullptr));
  EXPECT_EQ(got, 5u);
  ASSERT_TRUE(UnlockFileEx(first, 0, 1, 0, &at));
  EXPECT_TRUE(
      LockFileEx(second, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  CloseHandle(second);
  EXPECT_TRUE(LockFileEx(first, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  CloseHandle(first);
}

// Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the holder.
TEST(FileLocksTest, ALockWaitsForItsHolder) {
  TempDir dir;
  const std::string path = dir.File("f");
  HANDLE holder = Open(path);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  OVERLAPPED at = FarByte();
  ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
  std::atomic<bool> locked{false};
  std::thread waiter([&] {
    HANDLE other = Open(path);
    OVERLAPPED mine = FarByte();
    locked = LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &mine) != FALSE;
    CloseHandle(other);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(locked.load());
  CloseHandle(holder);
  waiter.join();
  EXPECT_TRUE(locked.load());
}

// Two handles of one file tell the same identity; another file another.
TEST(FileLocksTest, FileInformationTellsFilesApart) {
  TempDir dir;
  HANDLE a = Open(dir.File("a")), again = Open(dir.File("a")), b = Open(dir.File("b"));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(a, "12345", 5, &written, nullptr));
  BY_HANDLE_FILE_INFORMATION ia, iagain, ib;
  ASSERT_TRUE(GetFileInformationByHandle(a, &ia));
  ASSERT_TRUE(GetFileInformationByHandle(again, &iagain));
  ASSERT_TRUE(GetFileInformationByHandle(b, &ib));
  EXPECT_EQ(ia.dwVolumeSerialNumber, iagain.dwVolumeSerialNumber);
  EXPECT_EQ(ia.nFileIndexLow, iagain.nFileIndexLow);
  EXPECT_EQ(ia.nFileIndexHigh, iagain.nFileIndexHigh);
  EXPECT_TRUE(ia.nFileIndexLow != ib.nFileIndexLow || ia.nFileIndexHigh != ib.nFileIndexHigh);
  EXPECT_EQ(iagain.nFileSizeLow, 5u);
  EXPECT_EQ(ia.nNumberOfLinks, 1u);
  for (HANDLE h : {a, again, b}) CloseHandle(h);
}

// A handle that shares deletion stops neither a delete nor a move of its
// file; one that does not share it stops both.
TEST(FileLocksTest, SharingDeletionLetsTheFileGo) {
  TempDir dir;
  const std::string path = dir.File("f"), moved = dir.File("moved");
  HANDLE sharing = Open(path);
  ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(MoveFileA(path.c_str(), moved.c_str()));
  EXPECT_TRUE(DeleteFileA(moved.c_str()));
  CloseHandle(sharing);
  EXPECT_EQ(dir.List(), std::set<std::string>{});

  HANDLE holding = Open(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(holding, INVALID_HANDLE_VALUE);
  SetLastError(kUnset);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(holding);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

#ifndef _WIN32
// A new file has the security it is created with, and the template's
// extended attributes, from the moment it has a name.
TEST(FileLocksTest, ANewFileIsBornWithItsSecurityAndTheTemplatesAttributes) {
  TempDir dir;
  const std::string model = dir.File("model"), made = dir.File("made");
  testutil::WriteFile(model, std::string("model"));
  ASSERT_EQ(::chmod(model.c_str(), 0600), 0);
  const bool attributes = ::setxattr(model.c_str(), "user.kind", "scan", 4, 0) == 0;
  BYTE descriptor[256];
  DWORD needed = 0;
  ASSERT_TRUE(GetFileSecurityA(model.c_str(), DACL_SECURITY_INFORMATION, descriptor,
                               sizeof descriptor, &needed));
  SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
  HANDLE from = CreateFileA(model.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const mode_t mask = ::umask(0);
  HANDLE file = CreateFileA(made.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, from);
  ::umask(mask);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct stat st;
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (attributes) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(made.c_str(), "user.kind", value, sizeof value), 4);
    EXPECT_STREQ(value, "scan");
  }
  CloseHandle(file);
  CloseHandle(from);
}
#endif

}  // namespace
