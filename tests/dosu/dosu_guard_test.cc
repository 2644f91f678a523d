// DOSU's C functions let no exception out. Made to throw from below (each
// allocation of the library's own code in turn, and its system calls), each
// returns one of its documented codes, releases what it should, and leaves
// the document's file as it was unless it wrote the whole merge.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "dosu/dosu.h"
#include "dosu/io/posix_calls.h"
#include "testing/faults/fault_points.h"
#include "testing/held.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

// The nth allocation that DOSU's own code makes on this thread, from the
// arming on, throws bad_alloc; 0: none. Allocations inside qpdf, and DOSU's
// own when qpdf has called it back, are left alone: qpdf's handling of a
// failure in its own code is qpdf's (it turns many into damage warnings),
// and some of its paths cannot unwind one.
thread_local long t_fail_at = 0;
thread_local long t_allocations = 0;
thread_local bool t_inside = false;
// The same for allocations of qpdf's own code, most of which it makes while
// it parses objects.
thread_local long t_parse_fail_at = 0;
thread_local long t_parse_allocations = 0;

bool IsQpdfs() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  for (int i = 1; i < count; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) && info.dli_fname && std::strstr(info.dli_fname, "libqpdf"))
      return true;
  }
  return false;
}

bool IsDosusOwn() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  Dl_info dosu{};
  dladdr(reinterpret_cast<void*>(&DOSU_close), &dosu);
  bool dosus = false;
  for (int i = 1; i < count; ++i) {
    Dl_info info{};
    if (!dladdr(frames[i], &info) || !info.dli_fname) continue;
    if (std::strstr(info.dli_fname, "libqpdf")) return false;
    if (info.dli_fbase == dosu.dli_fbase) dosus = true;
  }
  return dosus;
}

class FailingAllocation {
 public:
  explicit FailingAllocation(long nth) {
    t_allocations = 0;
    t_fail_at = nth;
  }
  ~FailingAllocation() { t_fail_at = 0; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  // Whether the nth allocation came, and so failed.
  bool Fired() const { return t_allocations >= t_fail_at; }
};

}  // namespace

// Replacements of the global operators. Their malloc and free pair up, but
// GCC's check, seeing free inlined into a delete of memory from new, takes
// them for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (t_fail_at != 0 && !t_inside) {
    t_inside = true;  // backtrace and dladdr may allocate
    const bool counted = IsDosusOwn();
    t_inside = false;
    if (counted && ++t_allocations == t_fail_at) throw std::bad_alloc();
  }
  if (t_parse_fail_at != 0 && !t_inside) {
    t_inside = true;
    const bool counted = IsQpdfs();
    t_inside = false;
    if (counted && ++t_parse_allocations == t_parse_fail_at) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using testutil::Bytes;
using testutil::ReadFile;

bool IsCode(int rc) { return rc == DOSU_OK || (rc <= DOSU_E_ARGUMENT && rc >= DOSU_E_INTERNAL); }

class DosuGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdfmaker::MakePdf(target_, "T", 2, pdfmaker::Options().Form().Outline());
    pdfmaker::MakePdf(source_, "S", 3, pdfmaker::Options().Form());
    before_ = ReadFile(target_);
    held_ = testutil::HeldNow();
  }

  // After a call that failed or wrote: the target holds its former bytes or
  // the whole merge, and nothing else is left behind or held.
  void ExpectFormerOrMerged(int rc) {
    if (rc == DOSU_OK && ReadFile(target_) != before_) {
      EXPECT_EQ(pdfmaker::QpdfCheck(target_), 0);
      EXPECT_EQ(pdfmaker::PageTags(target_),
                pdfmaker::Concat(pdfmaker::Tags("T", 2), pdfmaker::Tags("S", 3)));
    } else {
      EXPECT_EQ(ReadFile(target_), before_);
    }
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"t.pdf", "s.pdf"}));
    EXPECT_EQ(testutil::HeldNow().fds, held_.fds);
    testutil::WriteFile(target_, before_);
  }

  testutil::TempDir dir_;
  const std::string target_ = dir_.File("t.pdf"), source_ = dir_.File("s.pdf");
  Bytes before_;
  testutil::Held held_;
};

// One step of a merge with the nth allocation of DOSU's own code in that
// step failing, for n = 1, 2, ... until the step makes fewer.
enum class Step { kOpen, kAdd, kClose };

TEST_F(DosuGuardTest, EveryAllocationFailingInTurnGivesACode) {
  for (Step step : {Step::kOpen, Step::kAdd, Step::kClose}) {
    const char* name = step == Step::kOpen  ? "DOSU_open"
                       : step == Step::kAdd ? "DOSU_addPDF"
                                            : "DOSU_close";
    // The step's nth allocation failed; false where the step made fewer.
    auto fail_allocation = [&](int n) {
      SCOPED_TRACE(std::string(name) + ", allocation " + std::to_string(n));
      DOSU_HANDLE doc = nullptr;
      int rc = DOSU_OK, added = DOSU_OK, closed = DOSU_OK;
      bool fired = false;
      {
        FailingAllocation failing(step == Step::kOpen ? n : 0);
        EXPECT_NO_THROW(rc = DOSU_open(target_.c_str(), DOSU_MODE_CHANGE, &doc));
        fired = step == Step::kOpen && failing.Fired();
      }
      EXPECT_TRUE(IsCode(rc)) << rc;
      if (rc != DOSU_OK) {
        EXPECT_TRUE(fired);
        EXPECT_EQ(doc, nullptr);
        ExpectFormerOrMerged(rc);
        return fired;
      }
      {
        FailingAllocation failing(step == Step::kAdd ? n : 0);
        EXPECT_NO_THROW(added = DOSU_addPDF(doc, source_.c_str()));
        fired = fired || (step == Step::kAdd && failing.Fired());
      }
      EXPECT_TRUE(IsCode(added)) << added;
      {
        FailingAllocation failing(step == Step::kClose ? n : 0);
        EXPECT_NO_THROW(closed = DOSU_close(&doc));
        fired = fired || (step == Step::kClose && failing.Fired());
      }
      EXPECT_EQ(doc, nullptr);
      EXPECT_TRUE(IsCode(closed)) << closed;
      ExpectFormerOrMerged(added != DOSU_OK ? added : closed);
      if (!fired) {
        EXPECT_EQ(added, DOSU_OK);
        EXPECT_EQ(closed, DOSU_OK);
      }
      return fired;
    };
    // The last run failed none.
    const int failed = testutil::ForEachFaultPoint(fail_allocation) - 1;
    std::cout << "[ figures  ] " << name << ": " << failed
              << " of its own allocations failed in turn\n";
  }
}

// qpdf turns an allocation that fails while it parses an object into a
// warning and a null object. A merge that met one must not succeed: it
// fails with DOSU_E_MEMORY, or, where qpdf's repair got past it, writes the
// whole merge.
// qpdf itself leaks some of what it had made when one of its allocations
// fails; the leak checker, where there is one, is told to pass over them.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the leak checker's own
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

TEST_F(DosuGuardTest, AnAllocationFailingInsideQpdfIsNoSuccess) {
  if (__lsan_disable) __lsan_disable();
  struct Enable {
    ~Enable() {
      if (__lsan_enable) __lsan_enable();
    }
  } enable;
  int memory = 0, runs = 0;
  for (long n = 1;; n = n < 8 ? n + 1 : n * 3 / 2) {
    SCOPED_TRACE("qpdf allocation " + std::to_string(n));
    DOSU_HANDLE doc = nullptr;
    ASSERT_EQ(DOSU_open(target_.c_str(), DOSU_MODE_CHANGE, &doc), DOSU_OK);
    int added = DOSU_OK, closed = DOSU_OK;
    t_parse_allocations = 0;
    t_parse_fail_at = n;
    added = DOSU_addPDF(doc, source_.c_str());
    closed = DOSU_close(&doc);
    const bool fired = t_parse_allocations >= n;
    t_parse_fail_at = 0;
    ++runs;
    const int rc = added != DOSU_OK ? added : closed;
    EXPECT_TRUE(IsCode(rc)) << rc;
    if (rc == DOSU_E_MEMORY) ++memory;
    ExpectFormerOrMerged(rc);
    if (!fired) break;
  }
  EXPECT_GT(memory, 0);
  std::cout << "[ figures  ] " << runs << " merges with one of qpdf's allocations failing, "
            << memory << " of them DOSU_E_MEMORY\n";
}

// The library's system calls made to throw: the one exception guard of each
// function catches what the code around it does not.
TEST_F(DosuGuardTest, ASystemCallThatThrowsGivesACode) {
  auto& table = dosu::posix::table();
  DOSU_HANDLE doc = nullptr;
  int rc = 1;

  table.realpath.store([](const char*, char*) -> char* { throw std::runtime_error("x"); });
  EXPECT_NO_THROW(rc = DOSU_open(target_.c_str(), DOSU_MODE_CHANGE, &doc));
  dosu::posix::RestoreDefaults();
  EXPECT_EQ(rc, DOSU_E_INTERNAL);
  EXPECT_EQ(doc, nullptr);

  ASSERT_EQ(DOSU_open(target_.c_str(), DOSU_MODE_CHANGE, &doc), DOSU_OK);
  table.open.store([](const char*, int, mode_t) -> int { throw 42; });
  EXPECT_NO_THROW(rc = DOSU_addPDF(doc, source_.c_str()));
  dosu::posix::RestoreDefaults();
  EXPECT_EQ(rc, DOSU_E_INTERNAL);
  ASSERT_EQ(DOSU_addPDF(doc, source_.c_str()), DOSU_OK);

  table.mkostemp.store([](char*, int) -> int { throw std::logic_error("x"); });
  EXPECT_NO_THROW(rc = DOSU_close(&doc));
  dosu::posix::RestoreDefaults();
  EXPECT_EQ(rc, DOSU_E_INTERNAL);
  EXPECT_EQ(doc, nullptr);
  ExpectFormerOrMerged(rc);
}

}  // namespace
