// AddPDF of a 1000-page PDF into a 1000-page PDF (and, in the *_Large
// benchmarks, of a 5000-page PDF into a 10-page one), beside the same merge by
//   - DOSU alone (open, add, close on a copy of the source), the part of
//     AddPDF that is not file shuffling;
//   - qpdf --empty --pages source target -- out, as a whole process;
//   - pdfunite source target out, as a whole process.
// Pages carry 40 lines of text in a shared font, a link, and every tenth an
// RGB image; streams are Flate-compressed, as qpdf writes them. Each file
// has an outline entry, named destinations, a page-label range and a form
// field, all of which the merge carries over (the field names clash).
//
// The *_Plain benchmarks merge two 1000-page files of plain pages (a line of
// text each, nothing else), AddPDF as a whole process (add_pdf_once) beside
// pdfunite's and qpdf's, and time DOSU's read back of the merged file on its
// own (BM_ReadBack_Plain: the check DOSU_close makes before it reports the
// merge, here reading both inputs' objects again where DOSU takes some of
// them as the merge read them) beside DOSU's whole merge.
//
// The *_Pair benchmarks merge plain documents of unequal size, a source of
// the first argument's pages into a target of the second's, AddPDF as a whole
// process beside pdfunite (and qpdf) with each process's peak memory
// (peak_MiB): 5 into 10 000 and the reverse, 10 000 + 10 000, and, once
// each, 5 into 100 000 and 100 000 + 100 000.
//
//   build/bench/bench/add_pdf_bench [--benchmark_filter=...]
//
// VAVEDAD_BENCH_DIR chooses where files are written (default: the temporary
// directory). Each benchmark is repeated 5 times, interleaved, and the
// ratios of AddPDF's median and fastest times to the others' are printed at
// the end.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <qpdf/QPDF.hh>

#include "bench_main.h"
#include "dosu/dosu.h"
#include "dosu/open/page_tree.h"
#include "dosu/open/raw_objects.h"
#include "dosu/write/read_back.h"
#include "testing/pdf/pdf_maker.h"
#include "vavedad/vavedad.h"

extern char** environ;

namespace {

constexpr int kPages = 1000;

const std::filesystem::path& BenchDir() {
  static const std::filesystem::path kDir = [] {
    const char* base = std::getenv("VAVEDAD_BENCH_DIR");
    auto path = std::filesystem::path(base ? base : std::filesystem::temp_directory_path()) /
                ("vavedad-add-pdf-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return kDir;
}

std::string BenchFile(const char* name) { return (BenchDir() / name).string(); }

pdfmaker::Options Documents() {
  return pdfmaker::Options().TextLines(40).Links().ImageEvery(10).Outline().NamedDests().Form();
}

// The source and the target as first made; each run starts from these.
const std::string& Source() {
  static const std::string kPath = [] {
    std::string p = BenchFile("source.pdf");
    pdfmaker::MakePdf(p, "S", kPages, Documents().Labels({{0, "/D", "S-"}}));
    return p;
  }();
  return kPath;
}

const std::string& Target() {
  static const std::string kPath = [] {
    std::string p = BenchFile("target-original.pdf");
    pdfmaker::MakePdf(p, "T", kPages, Documents().Labels({{0, "/D", "T-"}}));
    return p;
  }();
  return kPath;
}

// A 5000-page source and a 10-page target.
const std::string& LargeSource() {
  static const std::string kPath = [] {
    std::string p = BenchFile("large-source.pdf");
    pdfmaker::MakePdf(p, "S", 5000, Documents().Labels({{0, "/D", "S-"}}));
    return p;
  }();
  return kPath;
}

const std::string& SmallTarget() {
  static const std::string kPath = [] {
    std::string p = BenchFile("small-target-original.pdf");
    pdfmaker::MakePdf(p, "T", 10, Documents().Labels({{0, "/D", "T-"}}));
    return p;
  }();
  return kPath;
}

// Two 1000-page files of plain pages.
const std::string& PlainSource() {
  static const std::string kPath = [] {
    std::string p = BenchFile("plain-source.pdf");
    pdfmaker::MakePdf(p, "S", kPages);
    return p;
  }();
  return kPath;
}

const std::string& PlainTarget() {
  static const std::string kPath = [] {
    std::string p = BenchFile("plain-target-original.pdf");
    pdfmaker::MakePdf(p, "T", kPages);
    return p;
  }();
  return kPath;
}

void Copy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

void SetRate(benchmark::State& state, double pages = 2.0 * kPages) {
  state.counters["pages/s"] =
      benchmark::Counter(pages * double(state.iterations()), benchmark::Counter::kIsRate);
}

void AddPdfOf(benchmark::State& state, std::string source, const std::string& original,
              double pages) {
  std::string target = BenchFile("target.pdf");
  CFileExporter exporter;
  for (auto _ : state) {
    state.PauseTiming();
    Copy(original, target);
    state.ResumeTiming();
    int result = exporter.AddPDF(source.data(), target.data());
    if (result != 0) {
      state.SkipWithError(("AddPDF gave " + std::to_string(result)).c_str());
      break;
    }
  }
  SetRate(state, pages);
}

void BM_AddPDF(benchmark::State& state) { AddPdfOf(state, Source(), Target(), 2.0 * kPages); }
void BM_AddPDF_Large(benchmark::State& state) {
  AddPdfOf(state, LargeSource(), SmallTarget(), 5010);
}

// DOSU's merge of `added` into a copy of `document` at `merged`.
int DosuMerge(const std::string& document, const std::string& added, const std::string& merged) {
  Copy(document, merged);
  DOSU_HANDLE doc = 0;
  int result = DOSU_open(merged.c_str(), 0, &doc);
  if (result == DOSU_OK) {
    result = DOSU_addPDF(doc, added.c_str());
    int closed = DOSU_close(&doc);
    if (result == DOSU_OK) result = closed;
  }
  return result;
}

void DosuOnlyOf(benchmark::State& state, const std::string& document, const std::string& added) {
  std::string merged = BenchFile("dosu.pdf");
  for (auto _ : state) {
    state.PauseTiming();
    Copy(document, merged);
    state.ResumeTiming();
    DOSU_HANDLE doc = 0;
    int result = DOSU_open(merged.c_str(), 0, &doc);
    if (result == DOSU_OK) {
      result = DOSU_addPDF(doc, added.c_str());
      int closed = DOSU_close(&doc);
      if (result == DOSU_OK) result = closed;
    }
    if (result != DOSU_OK) {
      state.SkipWithError(("DOSU gave " + std::to_string(result)).c_str());
      break;
    }
  }
  SetRate(state);
}

void BM_DosuOnly(benchmark::State& state) { DosuOnlyOf(state, Source(), Target()); }
void BM_DosuOnly_Plain(benchmark::State& state) { DosuOnlyOf(state, PlainSource(), PlainTarget()); }

// A file read as DOSU reads the inputs of a merge: by qpdf, raw, and walked.
struct Input {
  explicit Input(const std::string& path, bool keep_pages) {
    pdf.processFile(path.c_str());
    raw = dosu::RawObjects::Open(path, pdf);
    if (!raw) return;
    auto pages = dosu::PagesEntry(*raw);
    tree = dosu::WalkPageTree(*raw, pages ? &*pages : nullptr, nullptr, keep_pages);
  }
  QPDF pdf;
  std::unique_ptr<dosu::RawObjects> raw;
  dosu::PageTree tree;
};

void BM_ReadBack_Plain(benchmark::State& state) {
  const std::string merged = BenchFile("read-back.pdf");
  if (DosuMerge(PlainSource(), PlainTarget(), merged) != DOSU_OK) {
    state.SkipWithError("the merge to read back failed");
    return;
  }
  // As DOSU_close has them: the source as opened, the target's pages kept.
  Input document(PlainSource(), false), added(PlainTarget(), true);
  if (!document.raw || !added.raw) {
    state.SkipWithError("the inputs cannot be read");
    return;
  }
  dosu::ReadBackInput input;
  input.sources = {{document.raw.get(), &document.tree, nullptr},
                   {added.raw.get(), &added.tree, nullptr}};
  input.base_size = static_cast<qpdf_offset_t>(std::filesystem::file_size(PlainSource()));
  for (auto _ : state) {
    if (!dosu::ReadBack(merged, input)) {
      state.SkipWithError("the merge does not read back");
      break;
    }
  }
  SetRate(state);
}

void RunProcess(benchmark::State& state, std::vector<std::string> args,
                double pages = 2.0 * kPages) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError((args[0] + " failed (is it installed?)").c_str());
      break;
    }
  }
  SetRate(state, pages);
}

// --- Pairs of plain documents of unequal size --------------------------------

// A plain document of `pages` pages (a line of text each), made once.
const std::string& PlainOf(long pages, const char* tag) {
  static std::map<std::pair<long, std::string>, std::string> made;
  auto& path = made[{pages, tag}];
  if (path.empty()) {
    path = BenchFile(("plain-" + std::string(tag) + "-" + std::to_string(pages) + ".pdf").c_str());
    pdfmaker::MakePdf(path, tag, static_cast<int>(pages));
  }
  return path;
}

std::string OncePath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "add_pdf_once").string();
}

// Runs args as a whole process; false where it fails. Its peak resident
// memory goes into *peak_kib: measured by add_pdf_once --peak, which starts
// it, as a process's peak counts the memory of the one that started it.
bool Spawn(const std::vector<std::string>& command, long* peak_kib) {
  const std::string peak_file = BenchFile("peak.txt");
  std::vector<std::string> args = {OncePath(), "--peak", peak_file};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  long peak = 0;
  if (FILE* in = std::fopen(peak_file.c_str(), "r")) {
    if (std::fscanf(in, "%ld", &peak) != 1) peak = 0;
    std::fclose(in);
  }
  *peak_kib = std::max(*peak_kib, peak);
  return true;
}

void SetPeak(benchmark::State& state, long peak_kib, double pages) {
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["pages/s"] =
      benchmark::Counter(pages * double(state.iterations()), benchmark::Counter::kIsRate);
}

// A source of range(0) pages merged into a target of range(1): AddPDF as a
// whole process (add_pdf_once) over a fresh copy of the target each time,
// and pdfunite and qpdf on the same pair.
void BM_AddPDFProcess_Pair(benchmark::State& state) {
  const std::string once = OncePath();
  const std::string& source = PlainOf(state.range(0), "S");
  const std::string& original = PlainOf(state.range(1), "T");
  const std::string target = BenchFile("pair-target.pdf");
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Copy(original, target);
    state.ResumeTiming();
    if (!Spawn({once, source, target}, &peak)) {
      state.SkipWithError("add_pdf_once failed");
      break;
    }
  }
  SetPeak(state, peak, double(state.range(0) + state.range(1)));
}

void PairTool(benchmark::State& state, bool qpdf) {
  const std::string& source = PlainOf(state.range(0), "S");
  const std::string& target = PlainOf(state.range(1), "T");
  const std::string out = BenchFile("pair-out.pdf");
  long peak = 0;
  for (auto _ : state) {
    const bool ran = qpdf ? Spawn({"qpdf", "--empty", "--pages", source, target, "--", out}, &peak)
                          : Spawn({"pdfunite", source, target, out}, &peak);
    if (!ran) {
      state.SkipWithError(qpdf ? "qpdf failed" : "pdfunite failed");
      break;
    }
  }
  SetPeak(state, peak, double(state.range(0) + state.range(1)));
}
void BM_Pdfunite_Pair(benchmark::State& state) { PairTool(state, false); }
void BM_QpdfPages_Pair(benchmark::State& state) { PairTool(state, true); }

// AddPDF as a whole process, over a fresh copy of the target each time.
void BM_AddPDFProcess_Plain(benchmark::State& state) {
  std::string once =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "add_pdf_once").string();
  std::string source = PlainSource(), target = BenchFile("plain-target.pdf");
  char* argv[] = {once.data(), source.data(), target.data(), nullptr};
  for (auto _ : state) {
    state.PauseTiming();
    Copy(PlainTarget(), target);
    state.ResumeTiming();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("add_pdf_once failed");
      break;
    }
  }
  SetRate(state);
}

void BM_Pdfunite_Plain(benchmark::State& state) {
  RunProcess(state, {"pdfunite", PlainSource(), PlainTarget(), BenchFile("pdfunite.pdf")});
}

void BM_QpdfPages_Plain(benchmark::State& state) {
  RunProcess(state, {"qpdf", "--empty", "--pages", PlainSource(), PlainTarget(), "--",
                     BenchFile("qpdf.pdf")});
}

void BM_QpdfPages(benchmark::State& state) {
  RunProcess(state,
             {"qpdf", "--empty", "--pages", Source(), Target(), "--", BenchFile("qpdf.pdf")});
}

void BM_Pdfunite(benchmark::State& state) {
  RunProcess(state, {"pdfunite", Source(), Target(), BenchFile("pdfunite.pdf")});
}

void BM_Pdfunite_Large(benchmark::State& state) {
  RunProcess(state, {"pdfunite", LargeSource(), SmallTarget(), BenchFile("pdfunite.pdf")}, 5010);
}

constexpr double kMinTime = 2.0;  // seconds
VAVEDAD_BENCHMARK(BM_AddPDF)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_DosuOnly)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_QpdfPages)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_Pdfunite)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_AddPDF_Large)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_Pdfunite_Large)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_AddPDFProcess_Plain)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_Pdfunite_Plain)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_QpdfPages_Plain)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_DosuOnly_Plain)->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_ReadBack_Plain)->MinTime(kMinTime);
// 5 pages into 10 000 and the reverse, 10 000 + 10 000; then, run once each,
// 5 into 100 000 and 100 000 + 100 000.
VAVEDAD_BENCHMARK(BM_AddPDFProcess_Pair)
    ->Args({5, 10000})
    ->Args({10000, 5})
    ->Args({10000, 10000})
    ->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_Pdfunite_Pair)
    ->Args({5, 10000})
    ->Args({10000, 5})
    ->Args({10000, 10000})
    ->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_QpdfPages_Pair)->Args({5, 10000})->Args({10000, 10000})->MinTime(kMinTime);
VAVEDAD_BENCHMARK(BM_AddPDFProcess_Pair)->Args({5, 100000})->Args({100000, 100000})->Iterations(1);
VAVEDAD_BENCHMARK(BM_Pdfunite_Pair)->Args({5, 100000})->Args({100000, 100000})->Iterations(1);

void PrintRatios(const bench::Times& times) {
  bench::PrintRatios(times, "AddPDF's time over each other's", "BM_AddPDF",
                     {"BM_DosuOnly", "BM_QpdfPages", "BM_Pdfunite"}, true);
  bench::PrintRatios(
      times, "5000 + 10 pages, AddPDF over pdfunite",
      {{"BM_AddPDF_Large / BM_Pdfunite_Large", {"BM_AddPDF_Large"}, {"BM_Pdfunite_Large"}}});
  bench::PrintRatios(times, "1000 + 1000 plain pages, whole process, AddPDF over each",
                     {{"BM_AddPDFProcess_Plain / BM_Pdfunite_Plain",
                       {"BM_AddPDFProcess_Plain"},
                       {"BM_Pdfunite_Plain"}},
                      {"BM_AddPDFProcess_Plain / BM_QpdfPages_Plain",
                       {"BM_AddPDFProcess_Plain"},
                       {"BM_QpdfPages_Plain"}}});
  bench::PrintRatios(
      times, "The read back's share",
      {{"BM_ReadBack_Plain / BM_DosuOnly_Plain", {"BM_ReadBack_Plain"}, {"BM_DosuOnly_Plain"}},
       {"BM_ReadBack_Plain / BM_AddPDFProcess_Plain",
        {"BM_ReadBack_Plain"},
        {"BM_AddPDFProcess_Plain"}}});
  std::vector<bench::Ratio> pairs;
  for (const char* pair :
       {"5/10000", "10000/5", "10000/10000", "5/100000/iterations:1", "100000/100000/iterations:1"})
    pairs.push_back({std::string("BM_AddPDFProcess_Pair/") + pair + " / BM_Pdfunite_Pair",
                     {std::string("BM_AddPDFProcess_Pair/") + pair},
                     {std::string("BM_Pdfunite_Pair/") + pair}});
  bench::PrintRatios(times, "Plain pairs, whole process, AddPDF over pdfunite", pairs);
  std::printf(
      "Plain pairs: 5 into 10000 and the reverse at most 0.05, 10000 + 10000 at most 0.35; peak "
      "memory (peak_MiB) 5 into 10000 at most 32 MiB, into 100000 at most 64 MiB, 100000 + "
      "100000 at most half of pdfunite's.\n");
  std::printf(
      "Targets: at most 0.35 beside BM_Pdfunite; at most 0.15 for 5000 + 10 pages; plain pages "
      "as a whole process at most 0.35 beside BM_Pdfunite_Plain; the read back at most a quarter "
      "of the merge.\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::Main(argc, argv, PrintRatios);
  std::error_code ec;
  std::filesystem::remove_all(BenchDir(), ec);
  return status;
}
