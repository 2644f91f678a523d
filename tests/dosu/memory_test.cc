// A merge short of memory: the process's address space capped (RLIMIT_AS)
// at what it holds and some room more, one merge a new process (this
// program run again, which merges before its main and exits): first the
// least room the merge needs is found, then every cap up to it, 64 KiB
// apart, is tried. Each merge returns a code, never ends the
// process (qpdf's writer and qpdf's own destructor end it where an
// allocation fails in them unprepared), and leaves the document as it was
// unless it returned DOSU_OK with the whole merge.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dosu/dosu.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve terabytes of address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The address space the process holds, in bytes.
rlim_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

enum : int { kMerged = 0, kRefused = 1, kOtherCode = 2 };

constexpr const char* kChild = "DOSU_MEMORY_TEST_CHILD";

// In the program run again: the room, the document and the file added, one
// a line, in kChild; the merge made with that room before main, and the
// outcome as the exit status.
const bool kInChild = [] {
  const char* task = std::getenv(kChild);
  if (!task) return false;
  std::istringstream lines(task);
  std::string room, document, added;
  std::getline(lines, room);
  std::getline(lines, document);
  std::getline(lines, added);
  const rlim_t limit = AddressSpace() + static_cast<rlim_t>(std::stoull(room));
  const struct rlimit cap = {limit, limit};
  if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(kOtherCode);
  DOSU_HANDLE handle = nullptr;
  int result = DOSU_open(document.c_str(), DOSU_MODE_CHANGE, &handle);
  if (result == DOSU_OK) {
    result = DOSU_addPDF(handle, added.c_str());
    const int closed = DOSU_close(&handle);
    if (result == DOSU_OK) result = closed;
  }
  const bool documented = result <= DOSU_E_ARGUMENT && result >= DOSU_E_INTERNAL;
  _exit(result == DOSU_OK ? kMerged : documented ? kRefused : kOtherCode);
}();

// One merge in a new process whose address space may grow by `room` bytes;
// its exit status, or -1 where a signal ended it.
int MergeWithRoom(const std::string& document, const std::string& added, rlim_t room) {
  const std::string task =
      std::string(kChild) + "=" + std::to_string(room) + "\n" + document + "\n" + added;
  std::fflush(nullptr);
  std::vector<char*> environment;
  for (char** variable = environ; *variable; ++variable) environment.push_back(*variable);
  environment.push_back(const_cast<char*>(task.c_str()));
  environment.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    char* const argv[] = {const_cast<char*>("memory_test"), nullptr};
    execve("/proc/self/exe", argv, environment.data());
    _exit(kOtherCode);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(DosuMemoryTest, AMergeShortOfMemoryRefusesAndTheHostLives) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' address space cannot be capped";
  testutil::TempDir dir;
  const std::string document = dir.File("document.pdf"), added = dir.File("added.pdf"),
                    original = dir.File("original.pdf");
  struct Way {
    const char* name;
    int pages;
    bool whole;
  } const ways[] = {{"an update", 100, false}, {"a whole write", 1000, true}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    pdfmaker::MakePdf(original, "S", way.pages);
    if (way.whole) pdfmaker::AppendEmptyUpdates(original, 16);
    pdfmaker::MakePdf(added, "T", way.pages, pdfmaker::Options().Form().Outline());
    const testutil::Bytes before = testutil::ReadFile(original);
    // A merge with `room`; where it merged, the merge is whole.
    auto merge = [&](rlim_t room) {
      SCOPED_TRACE("room " + std::to_string(room >> 10) + " KiB");
      testutil::WriteFile(document, before);
      const int status = MergeWithRoom(document, added, room);
      EXPECT_GE(status, 0) << "a signal ended the process";
      EXPECT_NE(status, kOtherCode) << "a code DOSU does not document";
      EXPECT_EQ(dir.List(), (std::set<std::string>{"document.pdf", "added.pdf", "original.pdf"}));
      if (status == kMerged) {
        EXPECT_EQ(pdfmaker::PageTags(document),
                  pdfmaker::Concat(pdfmaker::Tags("S", way.pages), pdfmaker::Tags("T", way.pages)));
      } else {
        EXPECT_EQ(testutil::ReadFile(document), before);
      }
      return status == kMerged;
    };
    rlim_t enough = rlim_t{1} << 20;
    while (!merge(enough)) {
      ASSERT_LT(enough, rlim_t{1} << 32) << "no room is enough";
      enough *= 2;
    }
    rlim_t short_of = 0;
    while (enough - short_of > (rlim_t{64} << 10)) {
      const rlim_t middle = (short_of + enough) / 2;
      (merge(middle) ? enough : short_of) = middle;
    }
    // Near the least room the merge needs its last allocations fail: in the
    // write, in the release of what it read.
    int refused = 0;
    for (rlim_t room = enough > (rlim_t{8} << 20) ? enough - (rlim_t{8} << 20) : 0; room < enough;
         room += rlim_t{64} << 10)
      refused += merge(room) ? 0 : 1;
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
