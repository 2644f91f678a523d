// A file that appears at its path complete or not at all.
//
// The bytes go to a new temporary file in the destination's own directory
// (so that the final rename stays on one file system); Commit closes it and
// renames it over the destination. Until then a file already at the
// destination keeps its bytes, and the destructor removes the temporary.
#ifndef RIDARIV_ATOMIC_FILE_H
#define RIDARIV_ATOMIC_FILE_H

#include <string>

namespace ridariv {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `destination`. Returns RIDARIV_OK or
  // RIDARIV_E_WRITE_DEST.
  int Create(const char* destination);

  // The temporary file's descriptor, open for writing.
  int fd() const { return fd_; }

  // Closes the temporary file and renames it to the destination. Returns
  // RIDARIV_OK or RIDARIV_E_WRITE_DEST (the temporary is then removed).
  int Commit();

 private:
  void Discard();

  std::string destination_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace ridariv

#endif  // RIDARIV_ATOMIC_FILE_H
