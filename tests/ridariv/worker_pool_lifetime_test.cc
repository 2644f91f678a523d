// The worker pool's lifetime: its threads end when the picture library is
// unloaded, and a child forked while conversions run on them converts on a
// pool of its own. This program loads libridariv.so with dlopen (it is not
// linked to it), so that it can unload it again.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/named_threads.h"
#include "testing/test_util.h"

namespace {

// The pool's threads in this process, by their name, once as many as
// `expected` (a stopped pool's threads take a moment to leave /proc).
int PoolThreads(int expected) {
  return testutil::ThreadsNamedOnceSettled("ridariv-encode", expected);
}

// AddressSanitizer's allocator (GCC 12's) is not made safe for fork(): a
// child forked while another thread allocates can wait for ever on its
// lock. Under it the children are forked between conversions only.
// ThreadSanitizer does not let the child of a threaded process start
// threads at all.
#if defined(__has_feature)
#define VAVEDAD_HAS_FEATURE(x) __has_feature(x)
#else
#define VAVEDAD_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || VAVEDAD_HAS_FEATURE(address_sanitizer)
constexpr bool kForkDuringConversions = false;
#else
constexpr bool kForkDuringConversions = true;
#endif
#if defined(__SANITIZE_THREAD__) || VAVEDAD_HAS_FEATURE(thread_sanitizer)
constexpr bool kChildMayStartThreads = false;
#else
constexpr bool kChildMayStartThreads = true;
#endif

// A 24-bit BMP of width x height, a gradient.
testutil::Bytes Bmp(int width, int height) {
  const std::size_t stride = (3 * std::size_t(width) + 3) / 4 * 4;
  testutil::Bytes b(54 + stride * height, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, std::uint32_t(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, std::uint32_t(width));
  put32(22, std::uint32_t(height));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 3 * width; ++x) b[54 + stride * y + x] = std::uint8_t(x * 7 + y * 3);
  return b;
}

// The library's entry points, found by their C++ names. Its methods are
// called with the object as their first argument, as the ABI passes it.
struct Library {
  void* handle = nullptr;
  void (*construct)(void*) = nullptr;
  void (*destruct)(void*) = nullptr;
  int (*conv_file)(void*, char*, char*, int, int, int, int, int) = nullptr;
  void (*set_threads)(int) = nullptr;
  void (*set_minimum)(std::uint64_t) = nullptr;

  template <class Fn>
  void Find(Fn* fn, const char* name) {
    *fn = reinterpret_cast<Fn>(dlsym(handle, name));
    EXPECT_NE(*fn, nullptr) << name;
  }
  bool Load() {
    handle = dlopen(RIDARIV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    Find(&construct, "_ZN15CPictureLibraryC1Ev");
    Find(&destruct, "_ZN15CPictureLibraryD1Ev");
    Find(&conv_file, "_ZN15CPictureLibrary8ConvFileEPcS0_iiiii");
    Find(&set_threads, "_ZN7ridariv16SetEncodeThreadsEi");
    Find(&set_minimum, "_ZN7ridariv18SetParallelMinimumEm");
    return construct && destruct && conv_file && set_threads && set_minimum;
  }
  int Convert(std::string source, std::string dest) {
    alignas(16) unsigned char object[16];  // CPictureLibrary holds nothing
    construct(object);
    const int rc = conv_file(object, source.data(), dest.data(), 10, 0, 0, 0, 90);
    destruct(object);
    return rc;
  }
};

TEST(WorkerPoolLifetimeTest, NoPoolThreadOutlivesTheLibrary) {
  testutil::TempDir dir;
  const std::string source = dir.File("source.bmp"), dest = dir.File("out.jpg");
  testutil::WriteFile(source, Bmp(500, 400));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("loaded " + std::to_string(round + 1) + " times");
    Library library;
    ASSERT_TRUE(library.Load()) << dlerror();
    library.set_threads(4);
    library.set_minimum(0);
    EXPECT_EQ(library.Convert(source, dest), 0);
    EXPECT_EQ(PoolThreads(3), 3);
    ASSERT_EQ(dlclose(library.handle), 0);
    // Unloaded indeed, not merely let go.
    EXPECT_EQ(dlopen(RIDARIV_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(PoolThreads(0), 0);
  }
}

// The child has none of the parent's threads, and perhaps a copy of a lock
// one of them held: it must neither wait for them nor on it.
TEST(WorkerPoolLifetimeTest, AChildForkedDuringConversionsConvertsOnAPoolOfItsOwn) {
  if (!kChildMayStartThreads) GTEST_SKIP() << "ThreadSanitizer";
  testutil::TempDir dir;
  const std::string source = dir.File("source.bmp");
  testutil::WriteFile(source, Bmp(700, 500));
  Library library;
  ASSERT_TRUE(library.Load()) << dlerror();
  library.set_threads(4);
  library.set_minimum(0);
  ASSERT_EQ(library.Convert(source, dir.File("expected.jpg")), 0);
  const testutil::Bytes expected = testutil::ReadFile(dir.File("expected.jpg"));

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread busy([&] {
    while (kForkDuringConversions && !stop)
      failures += library.Convert(source, dir.File("busy.jpg")) != 0;
  });
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("child " + std::to_string(i));
    const std::string dest = dir.File("child" + std::to_string(i) + ".jpg");
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(60);  // a child stuck on a lock ends, and fails
      const int rc = library.Convert(source, dest);
      _exit(rc == 0 && PoolThreads(3) == 3 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testutil::ReadFile(dest), expected);
  }
  stop = true;
  busy.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(dlclose(library.handle), 0);
}

}  // namespace
