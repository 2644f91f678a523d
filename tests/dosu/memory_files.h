// Files in memory behind DOSU's call table (dosu/io/posix_calls.h), in the
// manner of LevelDB's in-memory Env: while a MemoryFiles lives, every system
// call DOSU makes reaches a map of paths to bytes instead of the disk, so that
// a fuzz target runs a whole open, add and close without a write or an fsync
// reaching the kernel. Paths name files of one flat directory each; the
// calls behave as DOSU relies on them (descriptors, positions, shared flocks,
// mkostemp's unique names, each file's identity, rename over a file), and
// fail as the system does for a path that is not there. Every lock is had, a
// directory lists nothing and no file has extended attributes.
#ifndef VAVEDAD_TESTS_DOSU_MEMORY_FILES_H
#define VAVEDAD_TESTS_DOSU_MEMORY_FILES_H

#include <cstddef>
#include <set>
#include <string>

#include "testing/test_util.h"

namespace dosutest {

class MemoryFiles {
 public:
  // Swaps DOSU's table to the files in memory; one at a time.
  MemoryFiles();
  // Puts the system's calls back and drops every file.
  ~MemoryFiles();
  MemoryFiles(const MemoryFiles&) = delete;
  MemoryFiles& operator=(const MemoryFiles&) = delete;

  void Write(const std::string& path, const testutil::Bytes& bytes);
  void Write(const std::string& path, const std::uint8_t* data, std::size_t size);
  // The file's bytes; empty where there is none.
  testutil::Bytes Read(const std::string& path) const;
  // Every path, and the descriptors open now.
  std::set<std::string> Paths() const;
  std::size_t OpenDescriptors() const;
  // Drops every file (descriptors stay as they are).
  void Clear();
};

}  // namespace dosutest

#endif  // VAVEDAD_TESTS_DOSU_MEMORY_FILES_H
