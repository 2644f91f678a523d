// A small table-driven test harness for the black-box host: GoogleTest
// cannot be built with the Microsoft ABI here. Each suite is a table of
// named cases; a case checks with CHECK and CHECK_EQ, which report the file,
// the line and what failed, and carries on. main() runs every case of every
// suite and closes with "N passed, M failed".
#ifndef VAVEDAD_TESTS_MSVC_HOST_HARNESS_H
#define VAVEDAD_TESTS_MSVC_HOST_HARNESS_H

namespace host {

struct Case {
  const char* name;
  void (*run)();
};

struct Suite {
  const Case* cases;
  int count;
};

#define HOST_SUITE(name, table) \
  extern const ::host::Suite name = {table, static_cast<int>(sizeof table / sizeof table[0])}

// Record a failure of the running case unless `ok`; return `ok`.
bool Check(bool ok, const char* what, const char* file, int line);
bool CheckEq(long long got, long long want, const char* what, const char* file, int line);

// A case's own folder, empty, made before it runs: an absolute Windows path
// without a trailing separator.
const char* CaseFolder();

}  // namespace host

#define CHECK(condition) ::host::Check((condition), #condition, __FILE__, __LINE__)
#define CHECK_EQ(got, want)                                                                     \
  ::host::CheckEq(static_cast<long long>(got), static_cast<long long>(want), #got " == " #want, \
                  __FILE__, __LINE__)

#endif  // VAVEDAD_TESTS_MSVC_HOST_HARNESS_H
