// What every benchmark program shares: repeated and interleaved runs by
// default, the fastest repetition as a statistic, and each benchmark's median
// and fastest time kept for the ratios a program prints at the end.
#ifndef VAVEDAD_BENCH_BENCH_MAIN_H
#define VAVEDAD_BENCH_BENCH_MAIN_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// The fastest repetition, the least disturbed by other work on the machine.
double Fastest(const std::vector<double>& times);

// Registers a benchmark as every program here does: real time in
// milliseconds, with the fastest repetition kept beside the median. More
// settings chain on, as with BENCHMARK: VAVEDAD_BENCHMARK(BM_X)->MinTime(2.0).
#define VAVEDAD_BENCHMARK(function)   \
  BENCHMARK(function)                 \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->ComputeStatistics("min", bench::Fastest)

// Each benchmark's time per iteration, by "median" or "min" and by name:
// "BM_Name", or "BM_Name/case:1" for one with arguments. Without repetitions
// both statistics are the one run's time.
class Times {
 public:
  double Get(const std::string& statistic, const std::string& name) const;
  void Record(const benchmark::BenchmarkReporter::Run& run);

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

// For the median and for the fastest repetition: a line under `title` for
// each of `names` that ran, with its time over `reference`'s, or with
// `reference`'s time over its own when `reference_first`.
void PrintRatios(const Times& times, const std::string& title, const std::string& reference,
                 const std::vector<std::string>& names, bool reference_first = false);

// A ratio of a table: the time of the benchmarks `over`, summed, over that of
// those `under`, summed; named `what`.
struct Ratio {
  std::string what;
  std::vector<std::string> over;
  std::vector<std::string> under;
};

// For the median and for the fastest repetition: a line under `title` for
// each of `ratios` whose benchmarks all ran.
void PrintRatios(const Times& times, const std::string& title, const std::vector<Ratio>& ratios);

// Runs the benchmarks given on the command line, 5 repetitions interleaved
// at random unless flags there say otherwise, then print_ratios(times).
// Returns main's exit status.
int Main(int argc, char** argv, const std::function<void(const Times&)>& print_ratios);

}  // namespace bench

#endif  // VAVEDAD_BENCH_BENCH_MAIN_H
