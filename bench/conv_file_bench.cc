// ConvFile on a 6000 x 4000 24-bit BMP (as SaveBMP writes them) at quality
// 90, 4:2:0, baseline, on every core the process may run on (/threads:0)
// and on one thread (/threads:1), in this process and as a whole process
// of its own (BM_ConvFileProcess: conv_file_once, found beside this
// program), beside
//   - the limit on one thread: reading the file into fresh memory, encoding
//     the same pixels with the same settings into memory with libjpeg-turbo,
//     and writing the JPEG with one write(2);
//   - the in-memory encode alone, on one thread (BM_EncodeInMemory) and in
//     strips of 64 rows on every core (BM_EncodeInStrips);
//   - the read floor on every core: the file read in strips into buffers
//     reused from strip to strip (BM_ReadStrips), or mapped and every cache
//     line of it touched (BM_ReadMapped);
//   - cjpeg -quality 90 of the same file, as a whole process.
// The ratios are printed at the end. Taken under `taskset -c 0,1`, the
// figures are those of a 2-core machine.
//
// Then smaller sources: 640 x 480 (BM_ConvFileVga), squares of several
// sides on every core and on one (BM_ConvFileSide/side/threads), where
// threads stop paying; optimised output on every core and on one.
//
// Then a 12000 x 8000 source, as a 24-bit BMP and as an 8-bit RGB PNG
// (BM_ConvFileLarge/0 and /1), baseline, and the peak memory of one
// conversion of each (and of progressive and optimised output), of the
// 6000 x 4000 BMP, and of a 20000 x 20000 PNG (400 M pixels, beyond what a
// conversion may hold whole), beyond the process's own: each runs in a new
// process (this program started again) that resets its high-water mark
// (/proc/self/clear_refs) before the call and reads it (VmHWM) after.
//
// /threads:-1 runs on one thread fewer than every core (the pool one
// thread smaller), beside /threads:0, for the size of the pool.
//
//   build/bench/bench/conv_file_bench [--benchmark_filter=...]
//
// VAVEDAD_BENCH_DIR chooses where files are written (default: the temporary
// directory). MP/s counts source pixels.
#include <fcntl.h>
#include <png.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "bench_main.h"
#include "ridariv/encode/jpeg_encoder.h"
#include "ridariv/encode/worker_pool.h"
#include "ridariv/ridariv.h"

extern char** environ;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kQuality = 90;
constexpr std::size_t kStride = (std::size_t{3} * kWidth + 3) / 4 * 4;
constexpr std::size_t kPixelOffset = 54;

std::string BenchPath(const char* name) {
  const char* dir = std::getenv("VAVEDAD_BENCH_DIR");
  return (std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().string()) / name)
      .string();
}

const std::string& SourcePath() {
  static const std::string kPath = BenchPath("vavedad-bench-source.bmp");
  return kPath;
}

// A photo-like image: gradients, texture and a little noise, so that the
// entropy coder has real work.
std::vector<std::uint8_t> MakeBMP(int width, int height) {
  const std::size_t stride = (3 * std::size_t(width) + 3) / 4 * 4;
  std::vector<std::uint8_t> b(kPixelOffset + stride * height, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<std::uint32_t>(b.size()));
  put32(10, kPixelOffset);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  b[26] = 1;
  b[28] = 24;
  put32(34, static_cast<std::uint32_t>(stride * height));
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = &b[kPixelOffset + stride * y];
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      int n = int(noise >> 28) - 8;
      int texture = ((x / 37 + y / 23) % 5) * 9 + ((x * y) >> 9) % 17;
      row[std::size_t{3} * x] = std::uint8_t(std::clamp(x * 255 / width + n + texture, 0, 255));
      row[3 * x + 1] = std::uint8_t(std::clamp(y * 255 / height + n, 0, 255));
      row[3 * x + 2] =
          std::uint8_t(std::clamp((x + y) * 128 / (width + height) + 60 - n + texture, 0, 255));
    }
  }
  return b;
}

void WriteBMP(const std::string& path, int width, int height) {
  auto bmp = MakeBMP(width, height);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bmp.data(), 1, bmp.size(), f) != bmp.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void EnsureSource() {
  static const bool kDone = [] {
    WriteBMP(SourcePath(), kWidth, kHeight);
    return true;
  }();
  (void)kDone;
}

// The cores this process may run on, as nproc counts them.
int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// A benchmark's threads argument as SetEncodeThreads takes it: 0 every
// core, -1 one fewer, otherwise that many.
int Threads(std::int64_t arg) { return arg < 0 ? std::max(1, Cores() + int(arg)) : int(arg); }

// Runs work(i) for i in [0, threads) at once, the calling thread taking 0.
template <class Work>
void OnThreads(int threads, const Work& work) {
  std::vector<std::thread> others;
  for (int i = 1; i < threads; ++i) others.emplace_back(work, i);
  work(0);
  for (auto& t : others) t.join();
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
// bottom-up from the file image, 4:2:0, quality 90, no density; the rows
// [first, first + count) alone, when given, with ConvFile's restart
// interval of 64 rows.
std::size_t EncodeInMemory(const std::uint8_t* bmp, unsigned char* out, std::size_t capacity,
                           int first = 0, int count = kHeight) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = out;
  unsigned long size = capacity;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = static_cast<JDIMENSION>(count);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  if (count < kHeight) cinfo.restart_in_rows = 4;
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[64];
  while (cinfo.next_scanline < cinfo.image_height) {
    JDIMENSION n = std::min<JDIMENSION>(64, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = const_cast<JSAMPROW>(bmp + kPixelOffset +
                                     kStride * (kHeight - 1 - (first + cinfo.next_scanline + i)));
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

// Args: the threads ConvFile uses (0 for every core), and whether the JPEG
// replaces the last one (1) or is new (0: the last one removed, untimed, as
// the limit's is). ext4 starts writing a file out when it is renamed over
// another, so a replacement costs more.
void BM_ConvFile(benchmark::State& state) {
  EnsureSource();
  ridariv::SetEncodeThreads(Threads(state.range(0)));
  const bool replace = state.range(1) != 0;
  std::string source = SourcePath(), dest = BenchPath("vavedad-bench-convfile.jpg");
  for (auto _ : state) {
    if (!replace) {
      state.PauseTiming();
      std::remove(dest.c_str());
      state.ResumeTiming();
    }
    CPictureLibrary library;
    int rc = library.ConvFile(source.data(), dest.data(), RIDARIV_CONVERT_JPEG, 0,
                              RIDARIV_SUBSAMPLING_420, 0, kQuality);
    if (rc != RIDARIV_OK) {
      state.SkipWithError("ConvFile failed");
      break;
    }
  }
  ridariv::SetEncodeThreads(0);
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

// The 64-row strips of the source taken in turn by `threads` threads:
// work(thread, first row, rows).
template <class Work>
void InStrips(int threads, const Work& work) {
  std::atomic<int> next{0};
  OnThreads(threads, [&](int thread) {
    for (int first; (first = 64 * next++) < kHeight;)
      work(thread, first, std::min(64, kHeight - first));
  });
}

void BM_EncodeInStrips(benchmark::State& state) {
  EnsureSource();
  const FileImage bmp(SourcePath());
  const int threads = Cores();
  std::vector<std::vector<unsigned char>> out(threads, std::vector<unsigned char>(kStride * 64));
  for (auto _ : state) {
    std::atomic<bool> ok{true};
    InStrips(threads, [&](int thread, int first, int count) {
      if (EncodeInMemory(bmp.get(), out[thread].data(), out[thread].size(), first, count) == 0)
        ok = false;
    });
    if (!ok) {
      state.SkipWithError("encode failed");
      break;
    }
  }
  SetRate(state);
}

// The pixel rows of strip [first, first + count), bottom-up in the file.
off_t StripOffset(int first, int count) {
  return static_cast<off_t>(kPixelOffset + kStride * (kHeight - first - count));
}

void BM_ReadStrips(benchmark::State& state) {
  EnsureSource();
  const int threads = Cores();
  std::vector<std::vector<std::uint8_t>> buffers(threads, std::vector<std::uint8_t>(kStride * 64));
  const int fd = open(SourcePath().c_str(), O_RDONLY);
  for (auto _ : state) {
    std::atomic<bool> ok{fd >= 0};
    InStrips(threads, [&](int thread, int first, int count) {
      const std::size_t bytes = kStride * count;
      if (pread(fd, buffers[thread].data(), bytes, StripOffset(first, count)) != ssize_t(bytes))
        ok = false;
    });
    if (!ok) {
      state.SkipWithError("read failed");
      break;
    }
  }
  if (fd >= 0) close(fd);
  SetRate(state);
}

void BM_ReadMapped(benchmark::State& state) {
  EnsureSource();
  const int threads = Cores();
  const std::size_t size = kPixelOffset + kStride * kHeight;
  const int fd = open(SourcePath().c_str(), O_RDONLY);
  for (auto _ : state) {
    void* map = fd >= 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(map);
    std::atomic<unsigned> sum{0};
    InStrips(threads, [&](int, int first, int count) {
      const std::uint8_t* strip = bytes + StripOffset(first, count);
      unsigned s = 0;
      for (std::size_t i = 0; i < kStride * count; i += 64) s += strip[i];
      sum += s;
    });
    benchmark::DoNotOptimize(sum.load());
    munmap(map, size);
  }
  if (fd >= 0) close(fd);
  SetRate(state);
}

// Runs a program to its end: whether it exited 0. `search` looks it up in
// PATH.
bool RunProcess(std::vector<std::string> args, bool search) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  const int spawned = search ? posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                             : posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Arg: the threads, 0 for every core.
void BM_ConvFileProcess(benchmark::State& state) {
  EnsureSource();
  const std::string helper =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "conv_file_once").string();
  const std::string dest = BenchPath("vavedad-bench-process.jpg");
  for (auto _ : state) {
    if (!RunProcess({helper, SourcePath(), dest, std::to_string(Threads(state.range(0)))}, false)) {
      state.SkipWithError("conv_file_once failed");
      break;
    }
  }
  SetRate(state);
  std::remove(dest.c_str());
}

void BM_Cjpeg(benchmark::State& state) {
  EnsureSource();
  std::string dest = BenchPath("vavedad-bench-cjpeg.jpg");
  for (auto _ : state) {
    if (!RunProcess({"cjpeg", "-quality", std::to_string(kQuality), "-outfile", dest, SourcePath()},
                    true)) {
      state.SkipWithError("cjpeg failed (is libjpeg-turbo-progs installed?)");
      break;
    }
  }
  SetRate(state);
  std::remove(dest.c_str());
}

// The large sources: 12000 x 8000, the same photo-like rows in both files;
// and a 20000 x 20000 PNG for its peak memory alone.
constexpr int kLargeWidth = 12000;
constexpr int kLargeHeight = 8000;
constexpr int kHugeSide = 20000;

const std::string& LargePath(int kind) {
  static const std::string kBmp = BenchPath("vavedad-bench-large.bmp");
  static const std::string kPng = BenchPath("vavedad-bench-large.png");
  return kind == 0 ? kBmp : kPng;
}

const std::string& HugePath() {
  static const std::string kPng = BenchPath("vavedad-bench-huge.png");
  return kPng;
}

// Row y (top first) of a width x height photo as R, G, B.
void PhotoRow(int width, int height, int y, std::uint8_t* rgb) {
  std::uint32_t noise = 12345u + 7919u * std::uint32_t(y);
  for (int x = 0; x < width; ++x) {
    noise = noise * 1664525u + 1013904223u;
    int n = int(noise >> 28) - 8;
    int texture = ((x / 37 + y / 23) % 5) * 9 + int((std::int64_t(x) * y) >> 9) % 17;
    rgb[std::size_t{3} * x] = std::uint8_t(std::clamp(x * 255 / width + n + texture, 0, 255));
    rgb[3 * x + 1] = std::uint8_t(std::clamp(y * 255 / height + n, 0, 255));
    rgb[3 * x + 2] = std::uint8_t(
        std::clamp(int((std::int64_t(x) + y) * 128 / (width + height)) + 60 - n + texture, 0, 255));
  }
}

bool WriteLargeBMP(const std::string& path) {
  const std::size_t stride = (3 * std::size_t(kLargeWidth) + 3) / 4 * 4;
  std::vector<std::uint8_t> header(kPixelOffset, 0), rgb(std::size_t{3} * kLargeWidth),
      row(stride, 0);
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
    PhotoRow(kLargeWidth, kLargeHeight, kLargeHeight - 1 - r, rgb.data());
    for (int x = 0; x < kLargeWidth; ++x) {
      const std::size_t at = std::size_t{3} * x;
      row[at] = rgb[at + 2];
      row[at + 1] = rgb[at + 1];
      row[at + 2] = rgb[at];
    }
    ok = std::fwrite(row.data(), 1, stride, f) == stride;
  }
  return std::fclose(f) == 0 && ok;
}

bool WritePNG(const std::string& path, int width, int height) {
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
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> rgb(3 * std::size_t(width));
  for (int y = 0; y < height; ++y) {
    PhotoRow(width, height, y, rgb.data());
    png_write_row(png, rgb.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

void EnsureLargeSources() {
  static const bool kDone = [] {
    for (int kind : {0, 1}) {
      if (!(kind == 0 ? WriteLargeBMP(LargePath(0))
                      : WritePNG(LargePath(1), kLargeWidth, kLargeHeight))) {
        std::fprintf(stderr, "cannot write %s\n", LargePath(kind).c_str());
        std::exit(1);
      }
    }
    return true;
  }();
  (void)kDone;
}

// The sources whose peak memory is measured.
enum PeakSource { kLargeBmp, kLargePng, kSourceBmp, kHugePng };

const std::string& PeakPath(int kind) {
  if (kind == kSourceBmp) return SourcePath();
  if (kind == kHugePng) return HugePath();
  return LargePath(kind);
}

void EnsurePeakSources() {
  EnsureLargeSources();
  EnsureSource();
  static const bool kDone = [] {
    if (!WritePNG(HugePath(), kHugeSide, kHugeSide)) {
      std::fprintf(stderr, "cannot write %s\n", HugePath().c_str());
      std::exit(1);
    }
    return true;
  }();
  (void)kDone;
}

int ConvertLarge(int kind, int flags) {
  std::string source = PeakPath(kind), dest = BenchPath("vavedad-bench-large.jpg");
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

// Photo-like BMPs by size, each written once.
std::map<std::pair<int, int>, std::string> g_small_sources;

const std::string& SmallSource(int width, int height) {
  std::string& path = g_small_sources[{width, height}];
  if (path.empty()) {
    path = BenchPath(
        ("vavedad-bench-" + std::to_string(width) + "x" + std::to_string(height) + ".bmp").c_str());
    WriteBMP(path, width, height);
  }
  return path;
}

int ConvertOnce(const std::string& source, int threads, int flags) {
  std::string in = source, dest = BenchPath("vavedad-bench-small.jpg");
  ridariv::SetEncodeThreads(threads);
  CPictureLibrary library;
  const int rc = library.ConvFile(in.data(), dest.data(), RIDARIV_CONVERT_JPEG, 0,
                                  RIDARIV_SUBSAMPLING_420, flags, kQuality);
  ridariv::SetEncodeThreads(0);
  return rc;
}

void ConvertSmall(benchmark::State& state, int width, int height, int threads) {
  const std::string& source = SmallSource(width, height);
  for (auto _ : state) {
    if (ConvertOnce(source, threads, 0) != RIDARIV_OK) {
      state.SkipWithError("ConvFile failed");
      break;
    }
  }
  state.counters["MP/s"] = benchmark::Counter(
      double(width) * height / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
  std::remove(BenchPath("vavedad-bench-small.jpg").c_str());
}

// 640 x 480, as the library chooses: on one thread or on several.
void BM_ConvFileVga(benchmark::State& state) { ConvertSmall(state, 640, 480, 0); }

// Args: width, height, threads (0 for every core), on those threads even
// where the library would keep to one: where threads stop paying.
void BM_ConvFileSmall(benchmark::State& state) {
  ridariv::SetParallelMinimum(0);
  ConvertSmall(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
               static_cast<int>(state.range(2)));
  ridariv::SetParallelMinimum(ridariv::kParallelMinimumPixels);
}

// Optimised Huffman tables, the 6000 x 4000 source; Arg: threads.
void BM_ConvFileOptimised(benchmark::State& state) {
  EnsureSource();
  for (auto _ : state) {
    if (ConvertOnce(SourcePath(), static_cast<int>(state.range(0)), RIDARIV_FLAG_OPTIMIZE) !=
        RIDARIV_OK) {
      state.SkipWithError("ConvFile failed");
      break;
    }
  }
  SetRate(state);
  std::remove(BenchPath("vavedad-bench-small.jpg").c_str());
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

// In a process of its own (this program run again with --peak KIND FLAGS
// THREADS): one conversion, and its high-water mark beyond the resident
// memory before it, in MiB, printed; -1 when it fails.
int MeasurePeak(int kind, int flags, int threads) {
  ridariv::SetEncodeThreads(threads);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKiB("VmRSS");
  double peak = -1;
  if (ConvertLarge(kind, flags) == RIDARIV_OK) peak = (StatusKiB("VmHWM") - before) / 1024.0;
  std::printf("%.1f\n", peak);
  return 0;
}

double PeakMiB(int kind, int flags, int threads) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  std::vector<std::string> args = {"/proc/self/exe", "--peak", std::to_string(kind),
                                   std::to_string(flags), std::to_string(threads)};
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
  EnsurePeakSources();
  std::printf("\nPeak memory of one conversion beyond the process's own (MiB):\n");
  const struct {
    const char* name;
    int kind, flags, threads;
  } runs[] = {{"12000 x 8000 BMP baseline", kLargeBmp, 0, 0},
              {"12000 x 8000 BMP baseline, one thread", kLargeBmp, 0, 1},
              {"12000 x 8000 PNG baseline", kLargePng, 0, 0},
              {"12000 x 8000 BMP optimised", kLargeBmp, RIDARIV_FLAG_OPTIMIZE, 0},
              {"12000 x 8000 BMP progressive", kLargeBmp, RIDARIV_FLAG_PROGRESSIVE, 0},
              {"6000 x 4000 BMP baseline", kSourceBmp, 0, 0},
              {"6000 x 4000 BMP baseline, one thread", kSourceBmp, 0, 1},
              {"20000 x 20000 PNG baseline (target 128)", kHugePng, 0, 0},
              {"20000 x 20000 PNG baseline, one thread", kHugePng, 0, 1}};
  std::printf("  (every core: %d threads)\n", Cores());
  for (const auto& run : runs)
    std::printf("  %-42s %8.1f\n", run.name, PeakMiB(run.kind, run.flags, run.threads));
}

constexpr double kMinTime = 1.0;  // seconds
VAVEDAD_BENCHMARK(BM_ConvFile)
    ->MinTime(kMinTime)
    ->ArgNames({"threads", "replace"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({-1, 1})
    ->Args({1, 1});
VAVEDAD_BENCHMARK(BM_ConvFileProcess)
    ->MinTime(kMinTime)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(-1)
    ->Arg(1);
VAVEDAD_BENCHMARK(BM_Cjpeg)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_Limit)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_EncodeInMemory)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_EncodeInStrips)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_ReadStrips)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_ReadMapped)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_ConvFileLarge)->Arg(0)->Arg(1)->MinTime(0.5);
VAVEDAD_BENCHMARK(BM_ConvFileOptimised)->MinTime(kMinTime)->ArgName("threads")->Arg(0)->Arg(1);
VAVEDAD_BENCHMARK(BM_ConvFileVga)->MinTime(0.3);
VAVEDAD_BENCHMARK(BM_ConvFileSmall)
    ->ArgNames({"w", "h", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int side : {128, 192, 256, 320, 400, 512})
        for (int threads : {0, 1}) b->Args({side, side, threads});
    })
    ->MinTime(0.3);

void PrintRatios(const bench::Times& times) {
  std::printf("\nEvery core: %d threads.\n", Cores());
  const std::vector<std::string> strips = {"BM_ReadStrips", "BM_EncodeInStrips"};
  bench::PrintRatios(times, "Ratios",
                     {{"whole process, every core / cjpeg (target at most 0.3)",
                       {"BM_ConvFileProcess/threads:0"},
                       {"BM_Cjpeg"}},
                      {"whole process, one thread / every core (2 cores: at least 1.7)",
                       {"BM_ConvFileProcess/threads:1"},
                       {"BM_ConvFileProcess/threads:0"}},
                      {"in process, one thread / every core",
                       {"BM_ConvFile/threads:1/replace:1"},
                       {"BM_ConvFile/threads:0/replace:1"}},
                      {"in process, one thread fewer / every core",
                       {"BM_ConvFile/threads:-1/replace:1"},
                       {"BM_ConvFile/threads:0/replace:1"}},
                      {"whole process, one thread fewer / every core",
                       {"BM_ConvFileProcess/threads:-1"},
                       {"BM_ConvFileProcess/threads:0"}},
                      {"in process, new file / (read strips + encode in strips) (at most 1.3)",
                       {"BM_ConvFile/threads:0/replace:0"},
                       strips},
                      {"in process, replacing / (read strips + encode in strips)",
                       {"BM_ConvFile/threads:0/replace:1"},
                       strips},
                      {"in process, one thread / the one-thread limit",
                       {"BM_ConvFile/threads:1/replace:1"},
                       {"BM_Limit"}},
                      {"read mapped / read in strips", {"BM_ReadMapped"}, {"BM_ReadStrips"}},
                      {"optimised, one thread / every core",
                       {"BM_ConvFileOptimised/threads:1"},
                       {"BM_ConvFileOptimised/threads:0"}},
                      // Both replace their last JPEG.
                      {"optimised / baseline, every core",
                       {"BM_ConvFileOptimised/threads:0"},
                       {"BM_ConvFile/threads:0/replace:1"}}});
  PrintPeakMemory();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--peak") == 0)
    return MeasurePeak(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  const int status = bench::Main(argc, argv, PrintRatios);
  for (const std::string& path : {SourcePath(), LargePath(0), LargePath(1), HugePath()})
    std::remove(path.c_str());
  for (const auto& [size, path] : g_small_sources) std::remove(path.c_str());
  return status;
}
