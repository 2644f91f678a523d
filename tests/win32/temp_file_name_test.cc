// The layer's temporary file names.

#include <regex>

#include "win32/layer_test_util.h"

namespace layertest {
namespace {

// `text` as a regular expression matching exactly itself.
std::string Literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class TempFileNameTest : public ::testing::Test {
 protected:
  // The path of `name` in the directory, and a pattern for such paths.
  std::string In(const std::string& name) const { return dir_name_ + kSeparator + name; }
  // Windows compares names without case, and Wine writes the hex digits in
  // lower case; the layer's exact form is pinned on Linux.
  std::regex InPattern(const std::string& pattern) const {
#ifdef _WIN32
    return std::regex(Literal(dir_name_ + kSeparator) + pattern, std::regex::icase);
#else
    return std::regex(Literal(dir_name_ + kSeparator) + pattern);
#endif
  }
  void ExpectName(const std::string& name, const std::string& file) const {
    EXPECT_TRUE(std::regex_match(name, InPattern(Literal(file)))) << name << " for " << file;
  }

  TempDir dir_;
  std::string dir_name_ = dir_.path().string();
};

TEST_F(TempFileNameTest, CreatesAnEmptyFileOfTheDocumentedForm) {
  char name[MAX_PATH];
  const UINT unique = GetTempFileNameA(dir_name_.c_str(), "vak", 0, name);
  ASSERT_NE(unique, 0u);
  std::smatch match;
  const std::string s = name;
  ASSERT_TRUE(std::regex_match(s, match, InPattern("vak([1-9A-F][0-9A-F]{0,3})\\.tmp"))) << s;
  EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), unique);
  EXPECT_TRUE(testutil::Exists(s));
  EXPECT_TRUE(ReadFile(s).empty());

  // A trailing separator is not doubled; only three prefix characters count.
  const UINT again = GetTempFileNameA((dir_name_ + kSeparator).c_str(), "vakxyz", 0, name);
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(std::regex_match(std::string(name), InPattern("vak[1-9A-F][0-9A-F]{0,3}\\.tmp")))
      << name;
  ASSERT_NE(GetTempFileNameA(dir_name_.c_str(), nullptr, 0, name), 0u);
  EXPECT_TRUE(std::regex_match(std::string(name), InPattern("[1-9A-F][0-9A-F]{0,3}\\.tmp")))
      << name;
}

TEST_F(TempFileNameTest, EveryCallGetsItsOwnFile) {
  std::set<std::string> names;
  for (int i = 0; i < 300; ++i) {
    char name[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(dir_name_.c_str(), "vak", 0, name), 0u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 300u);
  EXPECT_EQ(dir_.List().size(), 300u);
}

TEST_F(TempFileNameTest, GivenNumberOnlyFormatsTheName) {
  struct Case {
    UINT unique;
    UINT result;
    const char* file;
  } cases[] = {{0x1a2b, 0x1a2b, "vak1A2B.tmp"},
               {0x7, 0x7, "vak7.tmp"},
               {0x12345, 0x2345, "vak2345.tmp"},
               {0x100, 0x100, "vak100.tmp"}};
  for (const Case& c : cases) {
    char name[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA(dir_name_.c_str(), "vak", c.unique, name), c.result);
    ExpectName(name, c.file);
  }
  EXPECT_TRUE(dir_.List().empty()) << "nothing created";
  char name[MAX_PATH];
  EXPECT_NE(GetTempFileNameA(dir_name_.c_str(), "vak", 0x10000, name), 0u)
      << "no low bits: a file is made";
  EXPECT_EQ(dir_.List().size(), 1u);
}

// Linux only: Wine looks names up without case by reading the directory,
// which with 65,535 files in it takes hours.
#ifndef _WIN32
// With all but one name taken the call walks round to that one; with all
// taken it fails rather than loop.
TEST_F(TempFileNameTest, ClashesWalkThroughEveryNumber) {
  constexpr unsigned kFree = 0xBEEF;
  for (unsigned n = 1; n <= 0xFFFF; ++n) {
    if (n == kFree) continue;
    char name[64];
    std::snprintf(name, sizeof name, "t%X.tmp", n);
    const int fd = ::open(In(name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA(dir_name_.c_str(), "t", 0, name), kFree);
  EXPECT_EQ(std::string(name), In("tBEEF.tmp"));
  SetLastError(kUnset);
  EXPECT_EQ(GetTempFileNameA(dir_name_.c_str(), "t", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

#endif  // _WIN32

// The name fits MAX_PATH: a directory of MAX_PATH - 14 characters still
// works, one longer fails, and nothing is written past MAX_PATH.
TEST_F(TempFileNameTest, LongDirectoriesFailWithoutOverrun) {
  const size_t kLongest = MAX_PATH - 14;
  ASSERT_LT(dir_name_.size() + 2, kLongest);
  std::string longest = In(std::string(kLongest - dir_name_.size() - 1, 'd'));
  ASSERT_EQ(longest.size(), kLongest);
  MakeDirectory(longest);
  std::vector<char> buffer(std::size_t{2} * MAX_PATH, 'x');

  ASSERT_NE(GetTempFileNameA(longest.c_str(), "vak", 0, buffer.data()), 0u);
  EXPECT_LT(std::strlen(buffer.data()), size_t{MAX_PATH});
  for (size_t i = MAX_PATH; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'x') << i;

  // Wine makes the file in a longer directory too, as long as the name fits
  // MAX_PATH; Windows refuses more than MAX_PATH - 14.
  if (OnWine()) return;
  const std::string too_long = longest + "e";
  MakeDirectory(too_long);
  std::fill(buffer.begin(), buffer.end(), 'x');
  SetLastError(kUnset);
  EXPECT_EQ(GetTempFileNameA(too_long.c_str(), "vak", 0, buffer.data()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(GetTempFileNameA(too_long.c_str(), "vak", 0x1234, buffer.data()), 0u);
  for (char c : buffer) ASSERT_EQ(c, 'x');
  EXPECT_TRUE(std::filesystem::is_empty(too_long)) << "nothing made in it";
}

// "The directory name is invalid", not ERROR_PATH_NOT_FOUND.
TEST_F(TempFileNameTest, MissingDirectoryIsAnInvalidDirectoryName) {
  const std::string file = dir_.File("plain");
  testutil::WriteFile(file, std::string());
  for (const std::string& d : {dir_.File("missing"), file}) {
    char name[MAX_PATH] = "untouched";
    SetLastError(kUnset);
    EXPECT_EQ(GetTempFileNameA(d.c_str(), "vak", 0, name), 0u) << d;
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY) << d;
    EXPECT_STREQ(name, "untouched");
  }
}

}  // namespace
}  // namespace layertest
