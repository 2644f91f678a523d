// A file's security (owner, group, and the permissions or DACL), read from
// one file to be given to another.
#ifndef VAVEDAD_FILES_SECURITY_H
#define VAVEDAD_FILES_SECURITY_H

#include <memory>

#include "win32/win32.h"

namespace vavedad {

class Security {
 public:
  // Reads `parts` of the security of the file at `path`; false if they
  // cannot be had.
  bool Read(const char* path, SECURITY_INFORMATION parts);
  // The descriptor read, for CreateFileA's security attributes; null if
  // none was read.
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
  // Gives the file at `path` the owner and group, as far as the process
  // may give them (the group alone where it may not give the owner), and
  // then the DACL. The DACL's failure is reported.
  bool GiveTo(const char* path) const;

 private:
  BYTE local_[512];
  std::unique_ptr<BYTE[]> large_;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace vavedad

#endif  // VAVEDAD_FILES_SECURITY_H
