// ConvFile on a 6000 x 4000 24-bit BMP (as SaveBMP writes them) at quality
// 90, beside
//   - the limit: reading the file into fresh memory, encoding the same pixels
//     with the same settings into memory with libjpeg-turbo, and writing the
//     JPEG with one write(2);
//   - the in-memory encode alone;
//   - cjpeg -quality 90 of the same file, as a whole process.
// The ratios to the limit are printed at the end.
//
//   build/bench/bench/conv_file_bench [--benchmark_filter=...]
//
// VAVEDAD_BENCH_DIR chooses where files are written (default: the temporary
// directory). MP/s counts source pixels.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "bench_main.h"
#include "ridariv/ridariv.h"

extern char** environ;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 90;
constexpr std::size_t kStride = (3 * kWidth + 3) / 4 * 4;
constexpr std::size_t kPixelOffset = 54;

std::string BenchPath(const char* name) {
  const char* dir = std::getenv("VAVEDAD_BENCH_DIR");
  return (std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().string()) /
          name)
      .string();
}

const std::string& SourcePath() {
  static const std::string path = BenchPath("vavedad-bench-source.bmp");
  return path;
}

// A photo-like image: gradients, texture and a little noise, so that the
// entropy coder has real work.
std::vector<std::uint8_t> MakeBMP() {
  std::vector<std::uint8_t> b(kPixelOffset + kStride * kHeight, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<std::uint32_t>(b.size()));
  put32(10, kPixelOffset);
  put32(14, 40);
  put32(18, kWidth);
  put32(22, kHeight);
  b[26] = 1;
  b[28] = 24;
  put32(34, static_cast<std::uint32_t>(kStride * kHeight));
  std::uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = &b[kPixelOffset + kStride * y];
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      int n = int(noise >> 28) - 8;
      int texture = ((x / 37 + y / 23) % 5) * 9 + ((x * y) >> 9) % 17;
      row[3 * x] = std::uint8_t(std::clamp(x * 255 / kWidth + n + texture, 0, 255));
      row[3 * x + 1] = std::uint8_t(std::clamp(y * 255 / kHeight + n, 0, 255));
      row[3 * x + 2] =
          std::uint8_t(std::clamp((x + y) * 128 / (kWidth + kHeight) + 60 - n + texture, 0, 255));
    }
  }
  return b;
}

void EnsureSource() {
  static const bool done = [] {
    auto bmp = MakeBMP();
    std::FILE* f = std::fopen(SourcePath().c_str(), "wb");
    if (!f || std::fwrite(bmp.data(), 1, bmp.size(), f) != bmp.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", SourcePath().c_str());
      std::exit(1);
    }
    return true;
  }();
  (void)done;
}

void SetRate(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(
      double(kWidth) * kHeight / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Fresh memory for the whole file, as a one-shot read needs, in the
// cheapest form to be had: anonymous pages with huge pages asked for
// (filling fresh 4 KiB pages costs several times the copy).
class FileImage {
 public:
  explicit FileImage(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    size_ = static_cast<std::size_t>(lseek(fd, 0, SEEK_END));
    lseek(fd, 0, SEEK_SET);
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      madvise(p, size_, MADV_HUGEPAGE);
      data_ = static_cast<std::uint8_t*>(p);
      std::size_t done = 0;
      while (done < size_) {
        ssize_t n = read(fd, data_ + done, size_ - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      complete_ = done == size_;
    }
    close(fd);
  }
  ~FileImage() {
    if (data_) munmap(data_, size_);
  }
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;

  const std::uint8_t* get() const { return complete_ ? data_ : nullptr; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool complete_ = false;
};

// libjpeg-turbo with ConvFile's settings for this source: BGR rows taken
// bottom-up from the file image, 4:2:0, quality 90, no density.
std::size_t EncodeInMemory(const std::uint8_t* bmp, unsigned char* out, std::size_t capacity) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = out;
  unsigned long size = capacity;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[64];
  while (cinfo.next_scanline < cinfo.image_height) {
    JDIMENSION n = std::min<JDIMENSION>(64, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = const_cast<JSAMPROW>(bmp + kPixelOffset +
                                     kStride * (kHeight - 1 - (cinfo.next_scanline + i)));
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (buffer != out) {  // outgrew the buffer: not expected
    std::free(buffer);
    return 0;
  }
  return size;
}

void BM_ConvFile(benchmark::State& state) {
  EnsureSource();
  std::string source = SourcePath(), dest = BenchPath("vavedad-bench-convfile.jpg");
  for (auto _ : state) {
    CPictureLibrary library;
    int rc = library.ConvFile(source.data(), dest.data(), RIDARIV_CONVERT_JPEG, 0,
                              RIDARIV_SUBSAMPLING_420, 0, kQuality);
    if (rc != RIDARIV_OK) {
      state.SkipWithError("ConvFile failed");
      break;
    }
  }
  SetRate(state);
  std::remove(dest.c_str());
}

void BM_Limit(benchmark::State& state) {
  EnsureSource();
  const std::string dest = BenchPath("vavedad-bench-limit.jpg");
  std::vector<unsigned char> out(kStride * kHeight);
  for (auto _ : state) {
    // The last output goes untimed: the limit writes to a new file.
    state.PauseTiming();
    std::remove(dest.c_str());
    state.ResumeTiming();
    FileImage bmp(SourcePath());
    std::size_t size = bmp.get() ? EncodeInMemory(bmp.get(), out.data(), out.size()) : 0;
    int fd = open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (size == 0 || fd < 0 || write(fd, out.data(), size) != ssize_t(size) || close(fd) != 0) {
      state.SkipWithError("limit failed");
      break;
    }
  }
  SetRate(state);
  std::remove(dest.c_str());
}

void BM_EncodeInMemory(benchmark::State& state) {
  EnsureSource();
  const FileImage bmp(SourcePath());
  std::vector<unsigned char> out(kStride * kHeight);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeInMemory(bmp.get(), out.data(), out.size()));
  SetRate(state);
}

void BM_Cjpeg(benchmark::State& state) {
  EnsureSource();
  std::string dest = BenchPath("vavedad-bench-cjpeg.jpg");
  std::vector<std::string> args = {"cjpeg", "-quality", std::to_string(kQuality), "-outfile",
                                   dest, SourcePath()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "cjpeg", nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cjpeg failed (is libjpeg-turbo-progs installed?)");
      break;
    }
  }
  SetRate(state);
  std::remove(dest.c_str());
}

// The ratios are given for the median and for the fastest repetition.
#define CONV_FILE_BENCHMARK(name)                                                   \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->   \
      ComputeStatistics("min", bench::Fastest)
CONV_FILE_BENCHMARK(BM_ConvFile);
CONV_FILE_BENCHMARK(BM_Limit);
CONV_FILE_BENCHMARK(BM_EncodeInMemory);
CONV_FILE_BENCHMARK(BM_Cjpeg);

void PrintRatios(const bench::Times& times) {
  for (const char* statistic : {"median", "min"}) {
    const double limit = times.Get(statistic, "BM_Limit");
    if (limit <= 0) continue;
    std::printf("\nRatios to the limit (read + in-memory encode + one write), %s:\n",
                statistic);
    for (const char* name : {"BM_ConvFile", "BM_EncodeInMemory", "BM_Cjpeg"}) {
      const double t = times.Get(statistic, name);
      if (t > 0) std::printf("  %-18s %.3f\n", name, t / limit);
    }
  }
  std::printf("Targets: BM_ConvFile within 1.15, and below BM_Cjpeg.\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::Main(argc, argv, PrintRatios);
  std::remove(SourcePath().c_str());
  return status;
}
