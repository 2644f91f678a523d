// Every entry of every call table that can fail is failed by at least one
// fault loop, so that a call added to a table, or one the library starts
// making, cannot go untested, nor one the loops no longer reach stay in a
// table unnoticed. CTest runs this after the fault loops, which record the
// entries they failed in the folder VAVEDAD_FAULT_COVERAGE names
// (hardening_support.cc).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "testing/faults/fault_sequence.h"
#include "testing/faults/sibling_fault_injector.h"
#include "testing/faults/win32_fault_injector.h"

namespace {

TEST(FaultCoverageTest, EveryEntryOfEveryTableIsFailedByAFaultLoop) {
  const char* folder = std::getenv("VAVEDAD_FAULT_COVERAGE");
  if (!folder || !*folder) GTEST_SKIP() << "CTest runs this after the fault loops";
  std::set<std::string> failed;
  int records = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    ++records;
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) failed.insert(line);
  }
  ASSERT_GT(records, 0) << "no fault loop recorded what it failed in " << folder;

  int entries = 0;
  for (const faultsim::TableInfo* table :
       {&faultsim::Win32Table(), &faultsim::RidarivTable(), &faultsim::DosuTable()}) {
    for (int i = 0; i < table->size; ++i) {
      if (!table->can_fail(i)) continue;
      ++entries;
      const std::string name = std::string(table->prefix) + table->name(i);
      EXPECT_EQ(failed.count(name), 1u) << name << " is in its table, and no fault loop fails it";
    }
  }
  std::cout << "[ figures  ] " << entries << " table entries that can fail, " << failed.size()
            << " failed by the fault loops\n";
}

}  // namespace
