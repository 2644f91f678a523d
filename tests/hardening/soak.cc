// A long mix of all three operations on many threads, to find what leaks or
// goes wrong only with time and company: SaveBMP, EncodeJPEG_Main and AddPDF
// in turn, on files of varied sizes, some threads sharing one instance and
// the others each using instances of their own.
//
//   soak [--calls N] [--threads T]     (20000 calls on 8 threads by default)
//
// Every output is checked as soon as it is made, against the file a serial
// run made of the same input (a BMP or JPEG byte for byte; a merged PDF by
// the tags of its pages, read back with qpdf), and then removed. At the end
// the heap in use, the platform layer's blocks and handles and the
// process's descriptors are back where they were after a warm-up round, and
// no temporary file of any operation is left. Exits 0 when all holds.
#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/dib_builder.h"
#include "testing/held.h"
#include "testing/images/decode_jpeg.h"
#include "testing/images/image_files.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"
#include "win32/win32.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator replaces malloc's and counts for itself.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

using testutil::Bytes;
using testutil::ReadFile;

// The heap in use, as the allocator counts it.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// What the allocator may keep beyond the start after the run: its own
// bookkeeping of the threads' arenas, never a leaked output or document.
constexpr std::size_t kHeapSlack = std::size_t{256} * 1024;

struct BmpJob {
  int width, height, box_width, box_height, dpi, keep;
};
const BmpJob kBmpJobs[] = {
    {1, 1, 0, 0, 0, 0},
    {3, 2, 0, 0, 75, 1},
    {40, 20, 10, 10, 150, 0},
    {200, 150, 0, 0, 300, 1},
    {200, 150, 500, 500, 600, 0},
    {640, 480, 320, 320, 96, 1},
    {1200, 800, 800, 800, 300, 0},
    {97, 1001, 50, 2000, 1200, 1},
};

struct JpegJob {
  const char* name;
  Bytes file;
  int quality, dpi, subsampling, flags;
};

struct PdfJob {
  std::string source;  // a path
  int source_pages;
  int target_pages;
  Bytes target;  // the former target's bytes, written anew for each call
};

class Soak {
 public:
  Soak(long calls, int threads) : calls_(calls), threads_(threads) {}

  int Run() {
    Prepare();
    // A warm-up round on every thread, so that what lives for the process
    // (registries, the libraries' own set-up, per-thread arenas) is made.
    RunCalls(3L * threads_ * 8);
    const testutil::Held before = testutil::HeldNow();
    const std::size_t heap_before = HeapInUse();

    const auto start = std::chrono::steady_clock::now();
    RunCalls(calls_);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const testutil::Held after = testutil::HeldNow();
    const std::size_t heap_after = HeapInUse();
    Check(after.blocks == before.blocks, "blocks", before.blocks, after.blocks);
    Check(after.handles == before.handles, "handles", before.handles, after.handles);
    Check(after.fds == before.fds, "descriptors", before.fds, after.fds);
    Check(heap_after <= heap_before + kHeapSlack, "heap bytes in use", heap_before, heap_after);
    const std::set<std::string> left = work_.List();
    Check(left.empty(), "files left in the work directory", std::size_t{0}, left.size());
    for (const auto& name : left) std::cerr << "  left: " << name << "\n";

    std::cout << "[ figures  ] soak: " << calls_ << " calls on " << threads_ << " threads in "
              << seconds << " s (" << static_cast<long>(calls_ / seconds) << " calls/s); "
              << checked_.load() << " outputs checked, " << failures_.load() << " failures\n";
    std::cout << "[ figures  ] heap in use " << heap_before << " -> " << heap_after
              << " bytes; blocks " << before.blocks << " -> " << after.blocks << ", handles "
              << before.handles << " -> " << after.handles << ", descriptors " << before.fds
              << " -> " << after.fds << "\n";
    return failures_.load() == 0 ? 0 : 1;
  }

 private:
  template <typename T>
  void Check(bool ok, const std::string& what, T before, T after) {
    if (ok) return;
    ++failures_;
    std::lock_guard<std::mutex> lock(report_);
    std::cerr << "soak: " << what << ": " << before << " before, " << after << " after\n";
  }
  void Fail(const std::string& what) {
    ++failures_;
    std::lock_guard<std::mutex> lock(report_);
    std::cerr << "soak: " << what << "\n";
  }

  // The inputs, and the outputs a serial run makes of them.
  void Prepare() {
    CFileExporter serial;
    for (const BmpJob& job : kBmpJobs) {
      std::string path = inputs_.File("reference.bmp");
      serial.SaveBMP(&path[0], job.box_width, job.box_height,
                     testdib::MakeDib(job.width, job.height), job.dpi, 0);
      bmp_references_.push_back(ReadFile(path));
      if (bmp_references_.back().size() < 54) Fail("no reference BMP");
    }

    const imagefiles::Image small = imagefiles::Pattern(16, 16);
    const imagefiles::Image medium = imagefiles::Pattern(320, 200);
    const imagefiles::Image large = imagefiles::Pattern(1280, 960);
    jpeg_jobs_ = {
        {"small BMP", imagefiles::MakeBMP24(small, 2835), 75, 0, 0, 0},
        {"medium BMP", imagefiles::MakeBMP24(medium), 90, 300, 1, 2},
        {"large BMP", imagefiles::MakeBMP24(large, 11811), 85, 0, 2, 1},
        {"medium JPEG", imagefiles::MakeJPEG(medium, 1, 72, 72), 60, 0, 0, 3},
    };
    for (std::size_t i = 0; i < jpeg_jobs_.size(); ++i) {
      const std::string source = inputs_.File("image" + std::to_string(i));
      testutil::WriteFile(source, jpeg_jobs_[i].file);
      jpeg_sources_.push_back(source);
      std::string dest = inputs_.File("reference.jpg");
      const JpegJob& job = jpeg_jobs_[i];
      if (serial.EncodeJPEG_Main(&jpeg_sources_.back()[0], &dest[0], job.quality, job.dpi,
                                 job.subsampling, job.flags) != 0 ||
          !testutil::DecodeJpeg(ReadFile(dest)).complete)
        Fail(std::string("no reference JPEG of the ") + job.name);
      jpeg_references_.push_back(ReadFile(dest));
    }

    const struct {
      int source_pages, target_pages, text_lines;
    } pdfs[] = {{1, 1, 0}, {3, 2, 5}, {12, 7, 20}, {40, 30, 10}};
    for (const auto& p : pdfs) {
      PdfJob job;
      job.source = inputs_.File("s" + std::to_string(pdf_jobs_.size()) + ".pdf");
      pdfmaker::MakePdf(job.source, "S", p.source_pages,
                        pdfmaker::Options().TextLines(p.text_lines));
      const std::string target = inputs_.File("t.pdf");
      pdfmaker::MakePdf(target, "T", p.target_pages,
                        pdfmaker::Options().TextLines(p.text_lines).Form().Outline());
      job.source_pages = p.source_pages;
      job.target_pages = p.target_pages;
      job.target = ReadFile(target);
      pdf_jobs_.push_back(std::move(job));
    }
  }

  void RunCalls(long calls) {
    std::atomic<long> next{0};
    CFileExporter shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_; ++t) {
      threads.emplace_back([&, t] {
        // Even threads share one instance; odd ones make one for each call.
        for (long k; (k = next.fetch_add(1)) < calls;) {
          if (t % 2 == 0) {
            Call(shared, t, k);
          } else {
            CFileExporter own;
            Call(own, t, k);
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }

  void Call(CFileExporter& exporter, int thread, long k) {
    const std::string stem = work_.File("t" + std::to_string(thread) + "-" + std::to_string(k));
    const long variant = k / 3;
    switch (k % 3) {
      case 0: {
        const std::size_t i = variant % (sizeof kBmpJobs / sizeof kBmpJobs[0]);
        const BmpJob& job = kBmpJobs[i];
        std::string path = stem + ".bmp";
        HGLOBAL block = testdib::MakeDib(job.width, job.height);
        exporter.SaveBMP(&path[0], job.box_width, job.box_height, block, job.dpi, job.keep);
        if (job.keep) GlobalFree(block);
        Expect(ReadFile(path) == bmp_references_[i], "SaveBMP", i, path);
        std::remove(path.c_str());
        break;
      }
      case 1: {
        const std::size_t i = variant % jpeg_jobs_.size();
        const JpegJob& job = jpeg_jobs_[i];
        std::string source = jpeg_sources_[i];
        std::string dest = stem + ".jpg";
        const long rc = exporter.EncodeJPEG_Main(&source[0], &dest[0], job.quality, job.dpi,
                                                 job.subsampling, job.flags);
        Expect(rc == 0 && ReadFile(dest) == jpeg_references_[i], "EncodeJPEG_Main", i, dest);
        std::remove(dest.c_str());
        break;
      }
      default: {
        const std::size_t i = variant % pdf_jobs_.size();
        const PdfJob& job = pdf_jobs_[i];
        std::string source = job.source;
        std::string target = stem + ".pdf";
        testutil::WriteFile(target, job.target);
        const int rc = exporter.AddPDF(&source[0], &target[0]);
        bool ok = rc == 0;
        try {
          ok = ok && pdfmaker::PageTags(target) ==
                         pdfmaker::Concat(pdfmaker::Tags("S", job.source_pages),
                                          pdfmaker::Tags("T", job.target_pages));
        } catch (...) {
          ok = false;
        }
        Expect(ok, "AddPDF", i, target + " (result " + std::to_string(rc) + ")");
        std::remove(target.c_str());
        break;
      }
    }
  }

  void Expect(bool ok, const char* operation, std::size_t job, const std::string& output) {
    ++checked_;
    if (!ok)
      Fail(std::string(operation) + " job " + std::to_string(job) + ": " + output +
           " is not complete");
  }

  const long calls_;
  const int threads_;
  testutil::TempDir inputs_;
  testutil::TempDir work_;
  std::vector<Bytes> bmp_references_;
  std::vector<JpegJob> jpeg_jobs_;
  std::vector<std::string> jpeg_sources_;
  std::vector<Bytes> jpeg_references_;
  std::vector<PdfJob> pdf_jobs_;
  std::atomic<long> checked_{0};
  std::atomic<int> failures_{0};
  std::mutex report_;
};

}  // namespace

int main(int argc, char** argv) {
  long calls = 20000;
  int threads = 8;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      calls = std::atol(argv[++i]);
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: soak [--calls N] [--threads T]\n";
      return 2;
    }
  }
  if (calls < 0 || threads < 1) {
    std::cerr << "soak: --calls must be 0 or more and --threads 1 or more\n";
    return 2;
  }
  return Soak(calls, threads).Run();
}
