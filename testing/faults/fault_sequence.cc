#include "testing/faults/fault_sequence.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace faultsim {
namespace {

struct Joined {
  const TableInfo* table;
  std::vector<int> calls;  // of each entry
};

// A plan, with the count at which it starts made absolute.
struct Rule {
  FaultPlan plan;
  int first;  // of all calls, or of the entry's

  bool Hits(int count) const { return count == first || (plan.persistent && count > first); }
};

struct State {
  std::mutex mutex;
  std::vector<Joined> joined;
  // The names in the trace, kept for good: a trace names them by pointer.
  std::map<const TableInfo*, std::vector<std::string>> names;
  int total = 0;
  std::vector<const char*> trace;
  std::vector<Rule> rules;
  int sequence_errno = EIO;
  std::vector<std::pair<int, const TableInfo*>> faulted;
  bool fired = false;
  std::set<std::string> ever_failed;

  Joined* Find(const TableInfo* table) {
    for (Joined& j : joined)
      if (j.table == table) return &j;
    return nullptr;
  }
};

State& TheState() {
  static State* s = new State;  // outlives any wrapper still running at exit
  return *s;
}

// The first plan that fails a call: the entry's own (`entry`, its `nth`
// call) before those of the whole sequence (its `index`th call); null for
// none. Without an entry, only the sequence's.
const Rule* FailingRule(const State& s, const Entry* entry, int nth, int index) {
  const Rule* of_sequence = nullptr;
  for (const Rule& rule : s.rules) {
    if (rule.plan.effect != FaultPlan::Effect::kFail) continue;
    if (rule.plan.of_entry) {
      if (entry && rule.plan.entry == *entry && rule.Hits(nth)) return &rule;
    } else if (!of_sequence && rule.Hits(index)) {
      of_sequence = &rule;
    }
  }
  return of_sequence;
}

// The error a call of a table that reports `errors` fails with, by `rule`.
long ErrorOf(const State& s, const Rule& rule, Errors errors) {
  if (errors == Errors::kLastError) return static_cast<long>(rule.plan.win32_error);
  if (rule.plan.of_entry || rule.plan.posix_error != 0) return rule.plan.posix_error;
  return s.sequence_errno;
}

// Whether a plan ends the process after the call; its exit code then.
bool ExitsAfter(const State& s, const Entry* entry, int nth, int index, int* code) {
  for (const Rule& rule : s.rules) {
    if (rule.plan.effect != FaultPlan::Effect::kExitAfter) continue;
    const bool picks = rule.plan.of_entry ? entry && rule.plan.entry == *entry && nth == rule.first
                                          : index == rule.first;
    if (picks) {
      *code = rule.plan.exit_code;
      return true;
    }
  }
  return false;
}

}  // namespace

bool Join(const TableInfo& table) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.Find(&table)) return false;
  if (s.joined.empty()) {
    s.total = 0;
    s.trace.clear();
    s.rules.clear();
    s.faulted.clear();
    s.fired = false;
  }
  s.sequence_errno = EIO;
  s.joined.push_back({&table, std::vector<int>(static_cast<std::size_t>(table.size))});
  std::vector<std::string>& names = s.names[&table];
  if (names.empty())
    for (int i = 0; i < table.size; ++i) names.push_back(std::string(table.prefix) + table.name(i));
  return true;
}

void Leave(const TableInfo& table) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.joined.erase(std::remove_if(s.joined.begin(), s.joined.end(),
                                [&](const Joined& j) { return j.table == &table; }),
                 s.joined.end());
  s.rules.erase(std::remove_if(
                    s.rules.begin(), s.rules.end(),
                    [&](const Rule& r) { return r.plan.of_entry && r.plan.entry.table == &table; }),
                s.rules.end());
}

void AddPlan(const FaultPlan& plan) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  int now = s.total;
  if (plan.of_entry) {
    const Joined* j = s.Find(plan.entry.table);
    now = j ? j->calls[static_cast<std::size_t>(plan.entry.index)] : 0;
  }
  s.rules.push_back({plan, now + plan.nth});
}

void SetSequenceErrno(int error) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sequence_errno = error;
}

int TotalCalls() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.total;
}

int CallsOf(Entry entry) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  const Joined* j = s.Find(entry.table);
  return j ? j->calls[static_cast<std::size_t>(entry.index)] : 0;
}

std::vector<std::string> Trace() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::vector<std::string>(s.trace.begin(), s.trace.end());
}

bool Fired() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.fired;
}

std::vector<int> Faulted(const TableInfo* table) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<int> places;
  for (const auto& [place, of] : s.faulted)
    if (!table || of == table) places.push_back(place);
  return places;
}

std::vector<std::string> EverFailed() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::vector<std::string>(s.ever_failed.begin(), s.ever_failed.end());
}

Decision EnterCall(Entry entry) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  Decision d;
  Joined* j = s.Find(entry.table);
  if (!j) return d;  // a wrapper still running after its injector went
  d.index = ++s.total;
  const int nth = ++j->calls[static_cast<std::size_t>(entry.index)];
  const std::string& name = s.names[entry.table][static_cast<std::size_t>(entry.index)];
  s.trace.push_back(name.c_str());

  if (const Rule* rule = FailingRule(s, &entry, nth, d.index)) {
    d.fail = true;
    d.error = ErrorOf(s, *rule, entry.table->errors);
  } else {
    for (const Rule& rule : s.rules) {
      if (rule.plan.effect == FaultPlan::Effect::kShortWrite && rule.plan.of_entry &&
          rule.plan.entry == entry && rule.Hits(nth)) {
        d.short_write = true;
        d.bytes = rule.plan.bytes;
        break;
      }
    }
  }
  d.exit_after = ExitsAfter(s, &entry, nth, d.index, &d.exit_code);
  if (d.fail || d.short_write) {
    s.fired = true;
    s.faulted.push_back({d.index, entry.table});
  }
  if (d.fail) s.ever_failed.insert(name);
  return d;
}

void CallDone(const Decision& decision) {
  // No flushing and no exit handlers: as abrupt as a crash.
  if (decision.exit_after) std::_Exit(decision.exit_code);
}

}  // namespace faultsim
