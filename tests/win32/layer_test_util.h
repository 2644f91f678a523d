// What the tests of the Win32 layer share (one file of tests for each of
// the layer's own: memory, errors, files, moves and copies, temporary
// names, version and strings). Expected codes are those Windows documents.
// The Windows build runs the same tests against the system's own kernel32
// and shlwapi (Wine's, in CI), which is how the layer and the real thing
// are shown to agree; the few cases that only the layer can be driven into
// are Linux-only.
#ifndef VAVEDAD_TESTS_WIN32_LAYER_TEST_UTIL_H
#define VAVEDAD_TESTS_WIN32_LAYER_TEST_UTIL_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/held.h"
#include "testing/test_util.h"
#include "win32/win32.h"

namespace layertest {

using testutil::Bytes;
using testutil::ReadFile;
using testutil::TempDir;

// What a test puts in the last error before a call that must set it.
constexpr DWORD kUnset = 0xDEADu;

inline Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  Bytes bytes(n);
  for (size_t i = 0; i < n; i += 8) {
    const std::uint64_t word = gen();
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, n - i));
  }
  return bytes;
}

inline HANDLE Create(const std::string& path, DWORD disposition, DWORD access = GENERIC_WRITE,
                     DWORD share = 0) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

inline size_t LiveBlocks() { return testutil::HeldNow().blocks; }
inline size_t OpenHandles() { return testutil::HeldNow().handles; }

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

// Wine's kernel32 departs from Windows in a few places, each noted where it
// is tested.
inline bool OnWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

inline void MakeDirectory(const std::string& path) {
  ASSERT_TRUE(std::filesystem::create_directory(path)) << path;
}

// The read-only attribute; on Linux, a file without write permission.
inline void SetReadOnly(const std::string& path, bool read_only) {
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesA(path.c_str(),
                                 read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
#else
  ASSERT_EQ(::chmod(path.c_str(), read_only ? 0444 : 0644), 0);
#endif
}

// A scratch directory and a file name in it; no handle is left open.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { open_ = OpenHandles(); }
  void TearDown() override { EXPECT_EQ(OpenHandles(), open_); }

  TempDir dir_;
  std::string path_ = dir_.File("file.bin");
  size_t open_ = 0;
};

}  // namespace layertest

#endif  // VAVEDAD_TESTS_WIN32_LAYER_TEST_UTIL_H
