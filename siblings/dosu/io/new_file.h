// The new file that a write-back makes beside the document and renames over
// it.
#ifndef DOSU_NEW_FILE_H
#define DOSU_NEW_FILE_H

#include <string>

namespace dosu {

// ".dosu-XXXXXX" in the document's directory, closed and removed on every
// way out unless it has taken the document's place. It is born with the
// document's extended attributes (its access ACL among them), before any
// byte is in it. Its maker holds a lock on it (an open-file-description
// write lock) until it is gone or has taken the document's place, so that
// one left by a process that ended is known by its name and its free lock:
// each new file made in a directory removes those first.
class NewFile {
 public:
  // For the document at `document`.
  explicit NewFile(const std::string& document);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  bool Make();
  int fd() const { return fd_; }
  bool Close();
  void Keep() { kept_ = true; }
  const std::string& path() const { return path_; }

 private:
  std::string document_;
  std::string directory_;
  std::string path_;
  int fd_ = -1;
  int lock_fd_ = -1;  // holds the lock past the close of fd_
  bool made_ = false;
  bool kept_ = false;
};

}  // namespace dosu

#endif  // DOSU_NEW_FILE_H
