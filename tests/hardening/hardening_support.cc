/*
 * Answers questions about a finished fault run and, separately, saves which table entries a test
 * program failed. FailedCalls and Describe walk the trace and ask Failed about each place in it.
 * The record is written when GoogleTest tears down its global environments, after the tests have
 * run.
 */
#include "hardening/hardening_support.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace hardening {
namespace {

// At the end of the program's tests, the names of the table entries its
// plans failed, one a line, in a file of their own in the folder that
// VAVEDAD_FAULT_COVERAGE names (CTest gives the fault loops one).
class CoverageRecord : public ::testing::Environment {
 public:
  void TearDown() override {
    const char* folder = std::getenv("VAVEDAD_FAULT_COVERAGE");
    if (!folder || !*folder) return;
    std::filesystem::create_directories(folder);
    // The process id keeps programs that share the folder from overwriting each other's records.
    std::ofstream out(std::string(folder) + "/failed-" + std::to_string(::getpid()) + ".txt");
    for (const std::string& entry : faultsim::EverFailed()) out << entry << "\n";
  }
};

::testing::Environment* const kCoverageRecord =
    ::testing::AddGlobalTestEnvironment(new CoverageRecord);

}  // namespace

bool FaultRun::Failed(std::size_t index) const {
  // The trace counts from 0 and faulted from 1, so trace[2] is call 3.
  const int call = static_cast<int>(index) + 1;
  return std::find(faulted.begin(), faulted.end(), call) != faulted.end();
}

// With the trace "GlobalLock WriteFile GlobalLock" and faulted {3}, GlobalLock gives 1 and
// WriteFile 0.
int FaultRun::FailedCalls(const std::string& name) const {
  int count = 0;
  for (std::size_t i = 0; i < trace.size(); ++i)
    if (trace[i] == name && Failed(i)) ++count;
  return count;
}

std::string FaultRun::Describe() const {
  std::ostringstream out;
  out << "n=" << n << (persistent ? " persistent:" : " transient:");
  for (std::size_t i = 0; i < trace.size(); ++i)
    out << ' ' << (Failed(i) ? "[" : "") << trace[i] << (Failed(i) ? "]" : "");
  return out.str();
}

void PrintFigures(const std::string& what, int fault_points, int runs) {
  std::cout << "[ figures  ] " << what << ": " << fault_points << " fault points, " << runs
            << " runs\n";
}

std::vector<std::string> Leftovers(const std::set<std::string>& names) {
  std::vector<std::string> left;
  for (const auto& name : names)
    if (testutil::IsReplacementLeftover(name)) left.push_back(name);
  return left;
}

// "scaled, kept" becomes "scaled__kept"; names that differ only in punctuation would collide. The
// cast matters because isalnum is undefined for negative char values.
std::string CaseName::Sanitise(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace hardening
