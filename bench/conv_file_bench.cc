// ConvFile on a 6000 x 4000 24-bit BMP (as SaveBMP writes them) at quality
// 90, beside
//   - the limit: reading the file into fresh memory, encoding the same pixels
//     with the same settings into memory with libjpeg-turbo, and writing the
//     JPEG with one write(2);
//   - the in-memory encode alone;
//   - cjpeg -quality 90 of the same file, as a whole process.
// The ratios to the limit are printed at the end.
//
// Then a 12000 x 8000 source, as a 24-bit BMP and as an 8-bit RGB PNG
// (BM_ConvFileLarge/0 and /1), baseline, and the peak memory of one
// conversion of each (and of progressive and optimised output) beyond the
// process's own: each runs in a new process (this program started again)
// that resets its high-water mark (/proc/self/clear_refs) before the call
// and reads it (VmHWM) after.
//
//   build/bench/bench/conv_file_bench [--benchmark_filter=...]
//
// VAVEDAD_BENCH_DIR chooses where files are written (default: the temporary
// directory). MP/s counts source pixels.
#include <fcntl.h>
#include <png.h>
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
#include <fstream>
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

// The large sources: 12000 x 8000, the same photo-like rows in both files.
constexpr int kLargeWidth = 12000;
constexpr int kLargeHeight = 8000;

const std::string& LargePath(int kind) {
  static const std::string bmp = BenchPath("vavedad-bench-large.bmp");
  static const std::string png = BenchPath("vavedad-bench-large.png");
  return kind == 0 ? bmp : png;
}

// Row y (top first) as R, G, B.
void PhotoRow(int y, std::uint8_t* rgb) {
  std::uint32_t noise = 12345u + 7919u * std::uint32_t(y);
  for (int x = 0; x < kLargeWidth; ++x) {
    noise = noise * 1664525u + 1013904223u;
    int n = int(noise >> 28) - 8;
    int texture = ((x / 37 + y / 23) % 5) * 9 + ((x * y) >> 9) % 17;
    rgb[3 * x] = std::uint8_t(std::clamp(x * 255 / kLargeWidth + n + texture, 0, 255));
    rgb[3 * x + 1] = std::uint8_t(std::clamp(y * 255 / kLargeHeight + n, 0, 255));
    rgb[3 * x + 2] = std::uint8_t(
        std::clamp((x + y) * 128 / (kLargeWidth + kLargeHeight) + 60 - n + texture, 0, 255));
  }
}

bool WriteLargeBMP(const std::string& path) {
  const std::size_t stride = (3 * std::size_t(kLargeWidth) + 3) / 4 * 4;
  std::vector<std::uint8_t> header(kPixelOffset, 0), rgb(3 * kLargeWidth), row(stride, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&header[at], &v, 4); };
  header[0] = 'B';
  header[1] = 'M';
  put32(2, static_cast<std::uint32_t>(kPixelOffset + stride * kLargeHeight));
  put32(10, kPixelOffset);
  put32(14, 40);
  put32(18, kLargeWidth);
  put32(22, kLargeHeight);
  header[26] = 1;
  header[28] = 24;
  put32(34, static_cast<std::uint32_t>(stride * kLargeHeight));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  for (int r = 0; ok && r < kLargeHeight; ++r) {  // bottom-up
    PhotoRow(kLargeHeight - 1 - r, rgb.data());
    for (int x = 0; x < kLargeWidth; ++x) {
      row[3 * x] = rgb[3 * x + 2];
      row[3 * x + 1] = rgb[3 * x + 1];
      row[3 * x + 2] = rgb[3 * x];
    }
    ok = std::fwrite(row.data(), 1, stride, f) == stride;
  }
  return std::fclose(f) == 0 && ok;
}

bool WriteLargePNG(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, kLargeWidth, kLargeHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> rgb(3 * kLargeWidth);
  for (int y = 0; y < kLargeHeight; ++y) {
    PhotoRow(y, rgb.data());
    png_write_row(png, rgb.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

void EnsureLargeSources() {
  static const bool done = [] {
    for (int kind : {0, 1}) {
      if (!(kind == 0 ? WriteLargeBMP(LargePath(0)) : WriteLargePNG(LargePath(1)))) {
        std::fprintf(stderr, "cannot write %s\n", LargePath(kind).c_str());
        std::exit(1);
      }
    }
    return true;
  }();
  (void)done;
}

int ConvertLarge(int kind, int flags) {
  std::string source = LargePath(kind), dest = BenchPath("vavedad-bench-large.jpg");
  CPictureLibrary library;
  int rc = library.ConvFile(source.data(), dest.data(), RIDARIV_CONVERT_JPEG, 0,
                            RIDARIV_SUBSAMPLING_420, flags, kQuality);
  std::remove(dest.c_str());
  return rc;
}

void BM_ConvFileLarge(benchmark::State& state) {
  EnsureLargeSources();
  for (auto _ : state) {
    if (ConvertLarge(static_cast<int>(state.range(0)), 0) != RIDARIV_OK) {
      state.SkipWithError("ConvFile failed");
      break;
    }
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kLargeWidth) * kLargeHeight / 1e6 * double(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// A field of /proc/self/status in KiB.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return -1;
}

// In a process of its own (this program run again with --peak KIND FLAGS):
// one conversion, and its high-water mark beyond the resident memory before
// it, in MiB, printed; -1 when it fails.
int MeasurePeak(int kind, int flags) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKiB("VmRSS");
  double peak = -1;
  if (ConvertLarge(kind, flags) == RIDARIV_OK) peak = (StatusKiB("VmHWM") - before) / 1024.0;
  std::printf("%.1f\n", peak);
  return 0;
}

double PeakMiB(int kind, int flags) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  std::vector<std::string> args = {"/proc/self/exe", "--peak", std::to_string(kind),
                                   std::to_string(flags)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = 0;
  const bool spawned =
      posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  char text[64] = {};
  ssize_t n = spawned ? read(pipe_fds[0], text, sizeof text - 1) : -1;
  close(pipe_fds[0]);
  int status = 0;
  if (spawned) waitpid(pid, &status, 0);
  return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atof(text) : -1;
}

void PrintPeakMemory() {
  EnsureLargeSources();
  std::printf("\nPeak memory of one 12000 x 8000 conversion beyond the process's own (MiB):\n");
  const struct {
    const char* name;
    int kind, flags;
  } runs[] = {{"BMP baseline", 0, 0},
              {"PNG baseline", 1, 0},
              {"BMP optimised", 0, RIDARIV_FLAG_OPTIMIZE},
              {"BMP progressive", 0, RIDARIV_FLAG_PROGRESSIVE}};
  for (const auto& run : runs)
    std::printf("  %-16s %8.1f\n", run.name, PeakMiB(run.kind, run.flags));
}

// The ratios are given for the median and for the fastest repetition.
#define CONV_FILE_BENCHMARK(name)                                                   \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->   \
      ComputeStatistics("min", bench::Fastest)
CONV_FILE_BENCHMARK(BM_ConvFile);
CONV_FILE_BENCHMARK(BM_Limit);
CONV_FILE_BENCHMARK(BM_EncodeInMemory);
CONV_FILE_BENCHMARK(BM_Cjpeg);
CONV_FILE_BENCHMARK(BM_ConvFileLarge)->Arg(0)->Arg(1)->MinTime(0.5);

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
  PrintPeakMemory();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0)
    return MeasurePeak(std::atoi(argv[2]), std::atoi(argv[3]));
  const int status = bench::Main(argc, argv, PrintRatios);
  for (const std::string& path : {SourcePath(), LargePath(0), LargePath(1)})
    std::remove(path.c_str());
  return status;
}
