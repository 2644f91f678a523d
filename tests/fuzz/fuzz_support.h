// What the fuzz targets share beside the test-support library: a scratch
// directory of the process's own, a write that must succeed, the hash the
// settings are picked from, and the check that ends the run.
#ifndef VAVEDAD_TESTS_FUZZ_FUZZ_SUPPORT_H
#define VAVEDAD_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/test_util.h"

namespace fuzzsupport {

// A broken promise: the drivers report the abort as a finding.
#define FUZZ_CHECK(condition, what)                                                   \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

// One scratch directory per process, removed with everything in it at exit
// (libFuzzer ends the process with exit, past any destructor of main's).
class ScratchDir : public testutil::TempDir {
 public:
  static ScratchDir& Get() {
    static ScratchDir* dir = [] {
      auto* made = new ScratchDir;
      std::atexit([] { delete &Get(); });
      return made;
    }();
    return *dir;
  }

 private:
  ScratchDir() = default;
};

inline void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FUZZ_CHECK(testutil::WriteFile(path, data, size), "the scratch file could not be written");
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
