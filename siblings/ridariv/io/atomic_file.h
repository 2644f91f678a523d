// A file that appears at its path complete or not at all.
//
// The bytes go to a new temporary file in the destination's own directory
// (so that the final rename stays on one file system), readable by its
// maker alone where it replaces a file; Commit gives it the mode, owner,
// group and extended attributes (its ACL among them) of the file it
// replaces, flushes it to disk, closes it and renames it over the
// destination. Until then a file already at the destination keeps its
// bytes, and the destructor removes the temporary.
//
// A symbolic link at the destination is followed, through any chain of
// links, to the file it names, which is replaced and the link kept; a link
// to nothing, or a loop, is refused. A file at the destination that the
// caller could not open for writing is refused too: a directory the caller
// may write to would let the rename replace another's file. A destination
// with other hard links is replaced under the one name only: the others
// keep the old bytes, as the new file is a new inode.
//
// The temporary file's maker holds a lock on it (an open-file-description
// write lock) until it has been renamed or removed, so that one a process
// left as it ended is known by its name and its free lock: Create removes
// those in the directory first. Commit flushes the directory after the
// rename.
#ifndef RIDARIV_ATOMIC_FILE_H
#define RIDARIV_ATOMIC_FILE_H

#include <sys/stat.h>

#include <string>

namespace ridariv {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `destination`. Returns RIDARIV_OK or
  // RIDARIV_E_WRITE_DEST (also for a loop of links, and for a destination
  // that is not a regular file).
  int Create(const char* destination);

  // The temporary file's descriptor, open for writing.
  int fd() const { return fd_; }

  // Puts the temporary file in the destination's place. Returns RIDARIV_OK
  // or RIDARIV_E_WRITE_DEST (the temporary is then removed).
  int Commit();

 private:
  bool KeepReplacedFilesAttributes();
  void Discard();

  std::string destination_;
  std::string temporary_;
  int fd_ = -1;
  int lock_fd_ = -1;       // holds the maker's lock past the close of fd_
  bool replaces_ = false;  // a file stands at the destination
  struct stat replaced_ {};
};

}  // namespace ridariv

#endif  // RIDARIV_ATOMIC_FILE_H
