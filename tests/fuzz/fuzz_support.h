// What the fuzz targets share: a scratch directory of the process's own,
// file helpers, a count of open descriptors, and the check that ends the run.
#ifndef VAVEDAD_TESTS_FUZZ_FUZZ_SUPPORT_H
#define VAVEDAD_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fuzzsupport {

using Bytes = std::vector<std::uint8_t>;

// A broken promise: the drivers report the abort as a finding.
#define FUZZ_CHECK(condition, what)                                              \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

// One directory per process, removed with everything in it at exit.
class ScratchDir {
 public:
  static ScratchDir& Get() {
    static ScratchDir* dir = new ScratchDir;  // kept for the atexit handler
    return *dir;
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

  std::set<std::string> List() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Removes every entry, for a clean start of the next input.
  void Clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::error_code ec;
      std::filesystem::remove_all(entry.path(), ec);
    }
  }

 private:
  ScratchDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vavedad-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = name.data();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Get().path_, ec);
    });
  }
  std::string path_;
};

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  FUZZ_CHECK(out.good(), "the scratch file could not be written");
}

// The process's open file descriptors, from /proc/self/fd.
inline int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the directory stream's own
}

inline std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }
inline std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// FNV-1a: settings picked from the whole input, so that mutating any byte
// can change them without a byte of the file being set aside for them.
inline std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

}  // namespace fuzzsupport

#endif  // VAVEDAD_TESTS_FUZZ_FUZZ_SUPPORT_H
