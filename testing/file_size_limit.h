// A file-size limit (RLIMIT_FSIZE) for the tests that cut a write short,
// with SIGXFSZ ignored so that the write fails with EFBIG instead of ending
// the program. Both are put back when the object goes, also when an
// assertion leaves the test early, so that no later test runs under them.
#ifndef VAVEDAD_TESTING_FILE_SIZE_LIMIT_H
#define VAVEDAD_TESTING_FILE_SIZE_LIMIT_H

#ifndef _WIN32

#include <signal.h>
#include <sys/resource.h>

namespace testutil {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &old_action_) != 0) return;
    ignoring_ = true;
    struct rlimit small = old_;
    small.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (set_) ::setrlimit(RLIMIT_FSIZE, &old_);
    if (ignoring_) ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit is in force.
  bool Set() const { return set_; }

 private:
  struct rlimit old_ = {};
  struct sigaction old_action_ = {};
  bool ignoring_ = false;
  bool set_ = false;
};

}  // namespace testutil

#endif  // !_WIN32

#endif  // VAVEDAD_TESTING_FILE_SIZE_LIMIT_H
