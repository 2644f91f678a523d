/*
 * Runs the registered benchmarks and turns their timings into ratios. Main puts its default flags
 * before the caller's and runs the benchmarks through a reporter that copies results into a Times
 * before printing them as usual. The caller's print_ratios then reads that Times, normally through
 * PrintRatios, so it must run after the benchmarks. A time of 0 stands for "no result" throughout,
 * and a ratio that needs such a time is left out.
 */
#include "bench_main.h"

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  explicit RecordingReporter(Times& times) : times_(times) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_.Record(run);
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Times& times_;
};

}  // namespace

// The empty case is tested first because min_element would return end(), which must not be
// dereferenced.
double Fastest(const std::vector<double>& times) {
  return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

double Times::Get(const std::string& statistic, const std::string& name) const {
  auto by_statistic = times_.find(statistic);
  if (by_statistic == times_.end()) return 0;
  auto time = by_statistic->second.find(name);
  return time == by_statistic->second.end() ? 0 : time->second;
}

void Times::Record(const benchmark::BenchmarkReporter::Run& run) {
  using Run = benchmark::BenchmarkReporter::Run;
  // A failed run leaves no entry, so Get returns 0 for it unless another run stored a time.
  if (run.error_occurred) return;
  std::string name = run.run_name.function_name;
  // Built from the function name and arguments alone, since the library's full name also carries
  // suffixes such as min_time and real_time that lookups would have to spell out.
  if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
  if (run.run_type == Run::RT_Iteration) {
    times_["median"][name] = times_["min"][name] = run.GetAdjustedRealTime();
  } else if (run.aggregate_name == "median" || run.aggregate_name == "min") {
    times_[run.aggregate_name][name] = run.GetAdjustedRealTime();
  }
}

void PrintRatios(const Times& times, const std::string& title, const std::string& reference,
                 const std::vector<std::string>& names, bool reference_first) {
  std::vector<Ratio> ratios;
  for (const std::string& name : names) {
    if (reference_first) {
      // With a reference at 350 ms and a name at 1000 ms this prints 0.350; the other branch
      // prints 2.857.
      ratios.push_back({name, {reference}, {name}});
    } else {
      ratios.push_back({name, {name}, {reference}});
    }
  }
  PrintRatios(times, title, ratios);
}

void PrintRatios(const Times& times, const std::string& title, const std::vector<Ratio>& ratios) {
  std::size_t width = 0;
  for (const Ratio& ratio : ratios) width = std::max(width, ratio.what.size());
  // A sum in which a benchmark did not run is 0.
  auto sum = [&](const char* statistic, const std::vector<std::string>& names) {
    double total = 0;
    for (const std::string& name : names) {
      const double t = times.Get(statistic, name);
      if (t <= 0) return 0.0;
      total += t;
    }
    return total;
  };
  for (const char* statistic : {"median", "min"}) {
    bool heading = false;
    for (const Ratio& ratio : ratios) {
      const double over = sum(statistic, ratio.over), under = sum(statistic, ratio.under);
      if (over <= 0 || under <= 0) continue;
      // Printed only once a ratio is known to be printable, so a statistic without any leaves no
      // bare heading.
      if (!heading) std::printf("\n%s, %s:\n", title.c_str(), statistic);
      heading = true;
      std::printf("  %-*s %.3f\n", static_cast<int>(width), ratio.what.c_str(), over / under);
    }
  }
}

int Main(int argc, char** argv, const std::function<void(const Times&)>& print_ratios) {
  // Repeated and interleaved, so that the ratios compare runs made under the
  // same conditions; flags given on the command line come later and win.
  std::vector<char*> args = {argv[0]};
  // Writable arrays, as args holds char*; they must outlive its use below.
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {repetitions, interleaving, aggregates});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  // Removes the flags it recognises and lowers count, so whatever remains is unrecognised.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Times times;
  RecordingReporter reporter(times);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(times);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
