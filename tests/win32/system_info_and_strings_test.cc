// The layer's version record and its string and path functions.

#include "win32/layer_test_util.h"

namespace layertest {
namespace {

TEST(VersionTest, ChecksTheRecordSizeAndReportsNt) {
  for (DWORD size : {0u, 147u, 149u, 155u, 157u, 284u}) {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = size;
    SetLastError(kUnset);
    EXPECT_FALSE(GetVersionExA(&info)) << size;
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << size;
    EXPECT_EQ(info.dwPlatformId, 0u) << "nothing filled";
  }
  // 148 is OSVERSIONINFOA, 156 the extended record after it.
  for (DWORD size : {148u, 156u}) {
    unsigned char raw[160];
    std::memset(raw, 'x', sizeof raw);
    auto* info = reinterpret_cast<OSVERSIONINFOA*>(raw);
    info->dwOSVersionInfoSize = size;
    ASSERT_TRUE(GetVersionExA(info)) << size;
    EXPECT_EQ(info->dwPlatformId, VER_PLATFORM_WIN32_NT);
#ifndef _WIN32
    // What Windows 8 and later tell a program that declares no newer one.
    // Windows (or Wine) reports its own version and service pack.
    EXPECT_EQ(info->dwMajorVersion, 6u);
    EXPECT_EQ(info->dwMinorVersion, 2u);
    EXPECT_EQ(info->dwBuildNumber, 9200u);
    EXPECT_STREQ(info->szCSDVersion, "");
#endif
    if (size == 156) {
#ifndef _WIN32
      EXPECT_EQ(raw[148], 0) << "no service pack";
#endif
      EXPECT_EQ(raw[154], 1) << "VER_NT_WORKSTATION";
    } else {
      EXPECT_EQ(raw[148], 'x') << "nothing written past the record";
    }
    EXPECT_EQ(raw[156], 'x');
  }
  EXPECT_EQ(sizeof(OSVERSIONINFOA), 148u);
}

TEST(PathRemoveFileSpecTest, CutsTheLastComponentKeepingRoots) {
  struct Case {
    const char* in;
    const char* out;
    BOOL removed;
  } cases[] = {
      // Windows' own forms.
      {"C:\\dir\\sub\\file.pdf", "C:\\dir\\sub", TRUE},
      {"C:\\a", "C:\\", TRUE},
      {"C:\\", "C:\\", FALSE},
      {"C:", "C:", FALSE},
      {"C:x", "C:", TRUE},
      {"\\a", "\\", TRUE},
      {"\\", "\\", FALSE},
      {"\\\\srv\\share", "\\\\srv", TRUE},
      {"\\\\srv", "\\\\", TRUE},
      {"a\\b\\", "a\\b", TRUE},
      {"file", "", TRUE},
      {"", "", FALSE},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    EXPECT_EQ(PathRemoveFileSpecA(buffer), c.removed) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  EXPECT_FALSE(PathRemoveFileSpecA(nullptr));
}

// Windows knows only the backslash here (and a drive's colon, wherever it
// stands): a forward slash is part of the name. The layer cuts at '/' as
// well, the only separator Linux paths have, so that a Linux target's
// directory is found; it treats ':' as a drive only at the start.
TEST(PathRemoveFileSpecTest, ForwardSlashesSeparateOnlyOnLinux) {
  struct Case {
    const char* in;
    const char* linux_out;
    BOOL linux_removed;
    const char* windows_out;
  } cases[] = {
      {"/tmp/dir/file.pdf", "/tmp/dir", TRUE, ""},
      {"/file", "/", TRUE, ""},
      {"/", "/", FALSE, ""},
      {"dir/file", "dir", TRUE, ""},
      {"dir/", "dir", TRUE, ""},
      {"//srv/share", "//srv", TRUE, ""},
      {"/tmp/a:b/c", "/tmp/a:b", TRUE, "/tmp/a:"},
      {"x:y/z", "x:y", TRUE, "x:"},
      {"dir\\sub/file", "dir\\sub", TRUE, "dir"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.in);
    const BOOL removed = PathRemoveFileSpecA(buffer);
#ifdef _WIN32
    EXPECT_TRUE(removed) << c.in;
    EXPECT_STREQ(buffer, c.windows_out) << c.in;
#else
    EXPECT_EQ(removed, c.linux_removed) << c.in;
    EXPECT_STREQ(buffer, c.linux_out) << c.in;
#endif
  }
}

TEST(LstrcpyTest, CopiesAndRefusesNull) {
  char buffer[16] = "xxxxxxxxxxxxxxx";
  EXPECT_EQ(lstrcpyA(buffer, "path"), buffer);
  EXPECT_STREQ(buffer, "path");
  EXPECT_EQ(buffer[5], 'x');
  EXPECT_EQ(lstrcpyA(buffer, ""), buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(lstrcpyA(nullptr, "path"), nullptr);
  EXPECT_EQ(lstrcpyA(buffer, nullptr), nullptr);
}

}  // namespace
}  // namespace layertest
