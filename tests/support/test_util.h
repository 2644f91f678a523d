// Small helpers shared by the test programs: a scratch directory per test,
// whole-file reads and writes, and directory listings.
#ifndef VAVEDAD_TESTS_SUPPORT_TEST_UTIL_H
#define VAVEDAD_TESTS_SUPPORT_TEST_UTIL_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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
      // True only if this call made the directory; a name already taken gives false and leads to
      // another draw, so the directory starts out empty.
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  // Gives the owner full rights first, since a test may have made the directory read-only, which
  // would block removing its entries. Errors go to `ec` and are dropped.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Only joins the name to the path; no file is created.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  // The names of the entries in the directory.
  std::set<std::string> List() const {
    std::set<std::string> names;
    // Direct entries only, without descending into subdirectories; dot files are listed too.
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.insert(entry.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// An error during the lookup counts as absent.
inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A file that cannot be opened gives an empty result, just as an empty file does; Exists tells the
// two apart.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Little-endian fields of a byte image.
inline std::uint32_t U32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 |
         std::uint32_t(b.at(at + 2)) << 16 | std::uint32_t(b.at(at + 3)) << 24;
}
// The same 32 bits taken as signed: FF FF FF FF gives -1.
inline std::int32_t I32(const Bytes& b, std::size_t at) {
  return static_cast<std::int32_t>(U32(b, at));
}
inline std::uint16_t U16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

}  // namespace testutil

#endif  // VAVEDAD_TESTS_SUPPORT_TEST_UTIL_H
