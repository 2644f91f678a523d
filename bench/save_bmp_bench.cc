// Whole SaveBMP calls on a 6000 x 4000 image held in a block, beside the
// limits for the same output bytes: one write(2) of them to a file, and a
// memcpy into new memory followed by that write. malloc hands that memory
// back from its own heap after the first round, so a third limit copies into
// fresh pages from mmap instead, the kind a large global block is made of.
// Cases: 0 no scaling, 1 a downscale to 1500 x 1000, 2 an upscale to
// 12000 x 8000. Each is repeated 5 times, interleaved, and the ratios of the
// medians and of the fastest runs are printed at the end.
//
//   build/bench/bench/save_bmp_bench [--benchmark_filter=...]
//
// VAVEDAD_BENCH_DIR chooses where files are written (default: the temporary
// directory). MP/s counts output pixels.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "vavedad/vavedad.h"
#include "win32/win32.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

std::size_t Stride(std::size_t width) { return (3 * width + 3) / 4 * 4; }

std::string OutPath() {
  const char* dir = std::getenv("VAVEDAD_BENCH_DIR");
  return (std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().string()) /
          "vavedad-bench.bmp")
      .string();
}

// The source image, made once: a movable block as a host would hand over.
HGLOBAL SourceBlock() {
  static HGLOBAL block = [] {
    const std::size_t stride = Stride(kWidth);
    HGLOBAL b = GlobalAlloc(GHND, 40 + stride * kHeight);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(b));
    const std::int32_t header[] = {40, kWidth, kHeight};
    std::memcpy(p, header, sizeof header);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < 3 * kWidth; ++x)
        p[40 + y * stride + x] = static_cast<std::uint8_t>(x * 7 + y * 3);
    GlobalUnlock(b);
    return b;
  }();
  return block;
}

struct Case {
  int box_width, box_height;  // 0: no scaling
  int out_width, out_height;
};
const Case kCases[] = {{0, 0, 6000, 4000}, {1500, 1500, 1500, 1000}, {12000, 12000, 12000, 8000}};

void SetRate(benchmark::State& state, const Case& c) {
  const double pixels = static_cast<double>(c.out_width) * c.out_height;
  state.counters["MP/s"] =
      benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(54 + Stride(c.out_width) * c.out_height));
}

void WriteAll(const std::string& path, const void* bytes, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) std::abort();
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void BM_SaveBMP(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  HGLOBAL block = SourceBlock();
  std::string path = OutPath();
  CFileExporter exporter;
  for (auto _ : state) exporter.SaveBMP(&path[0], c.box_width, c.box_height, block, 300, 1);
  SetRate(state, c);
  std::filesystem::remove(path);
}

void BM_LimitWrite(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const std::size_t size = 54 + Stride(c.out_width) * c.out_height;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(size));
  std::memset(bytes, 0x5A, size);
  const std::string path = OutPath();
  for (auto _ : state) WriteAll(path, bytes, size);
  SetRate(state, c);
  std::free(bytes);
  std::filesystem::remove(path);
}

void BM_LimitMemcpyWrite(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const std::size_t size = 54 + Stride(c.out_width) * c.out_height;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(size));
  std::memset(bytes, 0x5A, size);
  const std::string path = OutPath();
  for (auto _ : state) {
    auto* fresh = static_cast<std::uint8_t*>(std::malloc(size));
    std::memcpy(fresh, bytes, size);
    benchmark::DoNotOptimize(fresh);
    WriteAll(path, fresh, size);
    std::free(fresh);
  }
  SetRate(state, c);
  std::free(bytes);
  std::filesystem::remove(path);
}

void BM_LimitFreshMemcpyWrite(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const std::size_t size = 54 + Stride(c.out_width) * c.out_height;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(size));
  std::memset(bytes, 0x5A, size);
  const std::string path = OutPath();
  for (auto _ : state) {
    void* fresh = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) std::abort();
    madvise(fresh, size, MADV_HUGEPAGE);
    std::memcpy(fresh, bytes, size);
    WriteAll(path, fresh, size);
    munmap(fresh, size);
  }
  SetRate(state, c);
  std::free(bytes);
  std::filesystem::remove(path);
}

void Cases(benchmark::internal::Benchmark* b) { b->ArgName("case")->DenseRange(0, 2); }

VAVEDAD_BENCHMARK(BM_SaveBMP)->Apply(Cases);
VAVEDAD_BENCHMARK(BM_LimitWrite)->Apply(Cases);
VAVEDAD_BENCHMARK(BM_LimitMemcpyWrite)->Apply(Cases);
VAVEDAD_BENCHMARK(BM_LimitFreshMemcpyWrite)->Apply(Cases);

void PrintRatios(const bench::Times& times) {
  struct Target {
    const char* what;
    const char* limit;
    double bound;
  };
  const Target targets[] = {{"no scaling", "BM_LimitWrite", 1.3},
                            {"downscale", "BM_LimitMemcpyWrite", 2.0},
                            {"upscale", "BM_LimitMemcpyWrite", 1.5}};
  for (const char* statistic : {"median", "min"}) {
    std::printf("\nSaveBMP's time over the limits, %s:\n", statistic);
    for (int c = 0; c < 3; ++c) {
      const std::string arg = "/case:" + std::to_string(c);
      const double save = times.Get(statistic, "BM_SaveBMP" + arg);
      auto ratio = [&](const char* limit) {
        const double t = times.Get(statistic, limit + arg);
        return save > 0 && t > 0 ? save / t : 0.0;
      };
      std::printf(
          "  case %d (%-10s) target %.1f over %-20s: %.3f   (write %.3f, memcpy+write "
          "%.3f, fresh pages %.3f)\n",
          c, targets[c].what, targets[c].bound, targets[c].limit, ratio(targets[c].limit),
          ratio("BM_LimitWrite"), ratio("BM_LimitMemcpyWrite"), ratio("BM_LimitFreshMemcpyWrite"));
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return bench::Main(argc, argv, PrintRatios); }
