// The threads of this process that carry a name, as /proc lists them.
#ifndef VAVEDAD_TESTING_NAMED_THREADS_H
#define VAVEDAD_TESTING_NAMED_THREADS_H

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace testutil {

// The threads named `name` now.
inline int ThreadsNamed(const std::string& name) {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    std::string comm;
    std::ifstream(it->path() / "comm") >> comm;
    count += comm == name;
  }
  return count;
}

// The threads named `name` once there are `expected` of them, or after ten
// seconds: a joined thread's /proc entry outlives its join for a moment,
// until the kernel has reaped it.
inline int ThreadsNamedOnceSettled(const std::string& name, int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = ThreadsNamed(name);
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadsNamed(name);
  }
  return count;
}

}  // namespace testutil

#endif  // VAVEDAD_TESTING_NAMED_THREADS_H
