// The source image file, open for reading by offset.
//
// The readers ask it for bytes as they decode, a strip at a time, so that
// no more of a large file is in memory than the strip being encoded. The
// file stays open until the conversion ends: the destination may be the
// same path, and replacing it at the end leaves the open file readable.
#ifndef RIDARIV_SOURCE_FILE_H
#define RIDARIV_SOURCE_FILE_H

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace ridariv {

class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Opens the regular file at `path`. Returns RIDARIV_OK,
  // RIDARIV_E_OPEN_SOURCE (missing, unreadable, not a regular file) or
  // RIDARIV_E_TOO_LARGE.
  int Open(const char* path);

  // The file's size when it was opened; bytes past it are never read.
  std::uint64_t size() const { return size_; }

  // Reads exactly `count` bytes at `offset`, which must lie inside size().
  // Returns RIDARIV_OK, or RIDARIV_E_OPEN_SOURCE when the read fails or
  // comes short (the file shrank while it was read). Safe from several
  // threads at once.
  int Read(std::uint64_t offset, void* out, std::size_t count) const;

  // After the last read: RIDARIV_OK when the file still has the size and
  // the modification time it had when it was opened, RIDARIV_E_OPEN_SOURCE
  // when it was written meanwhile (what was read may be part old, part new)
  // or cannot be looked at.
  int CheckUnchanged() const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  struct timespec modified_ = {};
};

}  // namespace ridariv

#endif  // RIDARIV_SOURCE_FILE_H
