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

// Runs the benchmarks given on the command line, 5 repetitions interleaved
// at random unless flags there say otherwise, then print_ratios(times).
// Returns main's exit status.
int Main(int argc, char** argv, const std::function<void(const Times&)>& print_ratios);

}  // namespace bench

#endif  // VAVEDAD_BENCH_BENCH_MAIN_H
