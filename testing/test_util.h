// Small helpers shared by the test programs, the fuzz targets among them: a
// scratch directory, whole-file reads and writes, directory listings and
// little-endian fields.
#ifndef VAVEDAD_TESTING_TEST_UTIL_H
#define VAVEDAD_TESTING_TEST_UTIL_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testutil {

using Bytes = std::vector<std::uint8_t>;

// A fresh, empty directory that is removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("vavedad-test-" + std::to_string(rd()) + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  // The names of the entries in the directory.
  std::set<std::string> List() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Removes every entry, for a clean start.
  void Clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::error_code ec;
      std::filesystem::remove_all(entry.path(), ec);
    }
  }

 private:
  std::filesystem::path path_;
};

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Whether a name is one of the files that stand beside a file while the
// library replaces it: vavedad's lock file and new files (a merge's "vak",
// an export's "bmp"), and the new files of the PDF and picture libraries.
// Letters match without case on Windows, where Wine writes some in lower
// case.
inline bool IsReplacementLeftover(const std::string& name) {
  static const std::regex kNames(
      "vak[0-9A-F]{16}\\.lck|(vak|bmp)[0-9A-F]{16}(-[0-9]+)?\\.tmp|\\.dosu-.+|"
      "\\.ridariv-.+\\.tmp",
      std::regex::icase);
  return std::regex_match(name, kNames);
}

#ifndef _WIN32
// Runs `work` in a child process as the user and group "nobody" (65534),
// when this process may become them (it is root), and returns its exit
// code; -1 where it may not, or the child did not exit.
template <class Work>
int AsAnotherUser(Work&& work) {
  if (::geteuid() != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(work());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The access ACL of the file at path as getfacl prints it, or "" where
// getfacl cannot tell.
inline std::string AccessAclOf(const std::string& path) {
  std::string text;
  FILE* out =
      ::popen(("getfacl --omit-header --absolute-names '" + path + "' 2>/dev/null").c_str(), "r");
  char line[256];
  while (out && std::fgets(line, sizeof line, out)) text += line;
  if (out) ::pclose(out);
  return text;
}

// Gives the file at path the ACL `acl` (setfacl's --set form); false where
// setfacl is missing or the file system keeps no ACL.
inline bool SetAccessAcl(const std::string& path, const std::string& acl) {
  return std::system(("setfacl --set " + acl + " '" + path + "' 2>/dev/null").c_str()) == 0;
}
#endif

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the file was written whole.
inline bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return out.good();
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}

inline bool WriteFile(const std::string& path, const std::string& text) {
  return WriteFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Little-endian fields, at a pointer or at a place in a byte image (checked
// against its end).
inline std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }
inline std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t U32(const Bytes& b, std::size_t at) { return U32(&b.at(at + 3) - 3); }
inline std::int32_t I32(const Bytes& b, std::size_t at) {
  return static_cast<std::int32_t>(U32(b, at));
}
inline std::uint16_t U16(const Bytes& b, std::size_t at) { return U16(&b.at(at + 1) - 1); }

}  // namespace testutil

#endif  // VAVEDAD_TESTING_TEST_UTIL_H
