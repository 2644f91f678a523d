#include "hardening/hardening_support.h"

#include <cctype>
#include <iostream>
#include <sstream>

#include "support/test_util.h"

namespace hardening {

bool FaultRun::Failed(std::size_t index) const {
  const int call = static_cast<int>(index) + 1;
  for (int place : sibling_faults)
    if (place == call) return true;
  return n > 0 && (persistent ? call >= n : call == n);
}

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

std::string CaseName::Sanitise(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace hardening
