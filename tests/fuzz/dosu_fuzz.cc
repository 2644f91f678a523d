// The PDF library: the input as a PDF, both as the document opened for
// changing (a small valid PDF is added to it and the result written) and as
// the file whose pages are added to a small valid document: one with every
// feature a merge carries over (under the names the seeds use too, so that
// both directions merge into features already there and meet clashing
// names), written as an update and once whole (the document carrying more
// update sections than DOSU appends to), and a plain one, whose update
// copies the input's pages from its bytes where it can.
//
// The replay of the corpus runs every way for each input; exploring, each
// input runs one, picked from its bytes, for speed.
//
// The files live in memory, behind DOSU's call table (dosu/memory_files.h):
// the merges write and sync nothing on disk, which would cost most of an
// input's time. DOSU bounds what qpdf may inflate of either file; the
// fuzzer's -rss_limit_mb and -malloc_limit_mb catch the rest.
//
// Checked after each sequence: every result is one of the documented codes;
// a failed add or write leaves the file exactly as it was; a written file
// opens again without a warning and holds both files' pages; no temporary
// file is left and no descriptor stays open. The exceptions to "without a
// warning" are a flaw that DOSU copies as it stands, a malformed name inside
// an object or an encryption dictionary's /Perms that does not match (the
// encryption is kept as it was), and only where an input had it already;
// and, in an update, the document's own damage that qpdf meets reading it,
// in bytes the update keeps as they are. The structure (cross-reference
// data, trailer, page tree) is DOSU's own to get right.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "dosu/dosu.h"
#include "dosu/memory_files.h"
#include "fuzz_support.h"
#include "fuzz_target.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

using testutil::Bytes;

const Bytes& SmallPdf() {
  static const Bytes* bytes = [] {
    std::string path = fuzzsupport::ScratchDir::Get().File("small.pdf");
    pdfmaker::MakePdf(path, "B", 2, pdfmaker::Options::EveryFeature());
    return new Bytes(testutil::ReadFile(path));
  }();
  return *bytes;
}

// A small PDF of pages alone: what an update copies from the added file's
// bytes.
const Bytes& PlainPdf() {
  static const Bytes* bytes = [] {
    std::string path = fuzzsupport::ScratchDir::Get().File("plain.pdf");
    pdfmaker::MakePdf(path, "P", 2);
    return new Bytes(testutil::ReadFile(path));
  }();
  return *bytes;
}

// The small PDF as a document that DOSU writes whole.
const Bytes& SmallPdfWrittenWhole() {
  static const Bytes* bytes = [] {
    std::string path = fuzzsupport::ScratchDir::Get().File("small-whole.pdf");
    fuzzsupport::WriteBytes(path, SmallPdf().data(), SmallPdf().size());
    pdfmaker::AppendEmptyUpdates(path, 16);
    Bytes* made = new Bytes(testutil::ReadFile(path));
    std::remove(path.c_str());
    return made;
  }();
  return *bytes;
}

// The warnings qpdf gave reading a file: their kinds (the messages, without
// object numbers and offsets), each with the objects it was given about
// ("object 3 0"; empty for one about no object).
using Warnings = std::map<std::string, std::set<std::string>>;

// qpdf's warnings for flaws that a merge copies as they stand.
bool IsCopiedFlaw(const std::string& warning) {
  static const char* const kFlaws[] = {
      "name with stray # will not work with PDF >= 1.2",
      "/Perms field in encryption dictionary doesn't match expected value"};
  for (const char* flaw : kFlaws)
    if (warning == flaw) return true;
  return false;
}

// Pages of a PDF as qpdf reads it, or -1 if it cannot; with `objects_first`,
// every object is read before the page tree. The warnings met on the way
// are added to `warnings`. `pages_is_a_page`, where given, is told whether the catalog's
// /Pages is a page itself, which poppler reads as one page and qpdf, where
// the page names itself its parent, as none.
int CountPages(const Bytes& bytes, bool objects_first, Warnings* warnings,
               bool* pages_is_a_page = nullptr) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("fuzz input", reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (pages_is_a_page) {
      try {
        QPDFObjectHandle pages = pdf.getRoot().getKey("/Pages");
        *pages_is_a_page = pages.isDictionary() && !pages.getKey("/Kids").isArray();
      } catch (...) {
      }
    }
    // Every object the cross-reference data lists, read (without
    // getAllObjects' pass over every reference, which costs more than the
    // reading in a small file).
    auto read_objects = [&pdf] {
      for (const auto& entry : pdf.getXRefTable()) {
        try {
          pdf.getObject(entry.first).getTypeCode();
        } catch (...) {
        }
      }
    };
    if (objects_first) read_objects();
    // An entry that names no page object is no page, whatever qpdf lists.
    int pages = 0;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
      if (page.getObjectHandle().isDictionary()) ++pages;
    if (!objects_first) read_objects();
    for (const auto& warning : pdf.getWarnings())
      (*warnings)[warning.getMessageDetail()].insert(warning.getObject());
    return pages;
  } catch (...) {
    return -1;
  }
}

// What qpdf reads of one file: in a damaged file what qpdf finds depends on
// the order it reads in (a page the cross-reference data lacks reads as null
// once taken for missing, even where a later repair of that data would find
// it), and both orders are taken as right; a file read without a warning
// reads the same in either. So is poppler's one page where /Pages is a page.
// Read when a check first needs it, and in the objects-first order only
// where the first does not settle the check: most inputs fail to merge, and
// need no reading.
class Reading {
 public:
  explicit Reading(const Bytes& bytes) : bytes_(bytes) {}

  // The pages-first order (and poppler's one page).
  void First() {
    if (first_) return;
    first_ = true;
    bool pages_is_a_page = false;
    const int pages = CountPages(bytes_, false, &warnings_, &pages_is_a_page);
    pages_.insert(pages);
    if (pages_is_a_page) pages_.insert(1);
    second_ = pages >= 0 && warnings_.empty();  // what no other order changes
  }
  // Both orders.
  void Both() {
    First();
    if (second_) return;
    second_ = true;
    pages_.insert(CountPages(bytes_, true, &warnings_));
  }
  const Warnings& warnings() const { return warnings_; }
  const std::set<int>& pages() const { return pages_; }

 private:
  const Bytes& bytes_;
  bool first_ = false, second_ = false;
  Warnings warnings_;
  std::set<int> pages_;
};

bool IsReadError(int rc) {
  return rc == DOSU_E_OPEN || rc == DOSU_E_NOT_PDF || rc == DOSU_E_DAMAGED ||
         rc == DOSU_E_ENCRYPTED || rc == DOSU_E_MEMORY;
}

constexpr const char* kDocument = "/fuzz/document.pdf";
constexpr const char* kAdded = "/fuzz/added.pdf";

// Opens the document, adds the added file, closes, and checks what each
// step promises.
void Merge(dosutest::MemoryFiles& files, Reading& document, Reading& added) {
  const Bytes before = files.Read(kDocument);
  DOSU_HANDLE handle = nullptr;
  const int opened = DOSU_open(kDocument, DOSU_MODE_CHANGE, &handle);
  if (opened != DOSU_OK) {
    FUZZ_CHECK(IsReadError(opened), "DOSU_open gave an undocumented code");
    FUZZ_CHECK(handle == nullptr, "a failed DOSU_open left a handle");
    return;
  }
  const int add = DOSU_addPDF(handle, kAdded);
  FUZZ_CHECK(add == DOSU_OK || add == DOSU_E_ADD || IsReadError(add),
             "DOSU_addPDF gave an undocumented code");
  const int closed = DOSU_close(&handle);
  FUZZ_CHECK(handle == nullptr, "DOSU_close left the handle set");
  FUZZ_CHECK(closed == DOSU_OK || closed == DOSU_E_WRITE || closed == DOSU_E_MEMORY,
             "DOSU_close gave an undocumented code");
  if (add != DOSU_OK) FUZZ_CHECK(closed == DOSU_OK, "nothing to write, yet the close failed");
  if (add != DOSU_OK || closed != DOSU_OK) {
    FUZZ_CHECK(files.Read(kDocument) == before, "a failed merge changed the file");
    return;
  }
  Warnings merged_warnings;
  const Bytes after = files.Read(kDocument);
  const bool update =
      after.size() > before.size() && std::equal(before.begin(), before.end(), after.begin());
  // Or an update on the added file's bytes, where it is the larger.
  const Bytes added_before = files.Read(kAdded);
  const bool on_added = !update && after.size() > added_before.size() &&
                        std::equal(added_before.begin(), added_before.end(), after.begin());
  const int pages_after = CountPages(after, true, &merged_warnings);
  FUZZ_CHECK(pages_after >= 0, "the merged file does not open");
  // Whether each of the merged file's warnings is accounted for by the
  // inputs' readings so far.
  auto clean = [&](bool report) {
    const bool damaged = !added.warnings().empty() || !document.warnings().empty();
    // The objects the document's reading warned about.
    std::set<std::string> damaged_objects;
    const Reading& base = on_added ? added : document;
    for (const auto& [kind, objects] : base.warnings())
      for (const std::string& object : objects)
        if (!object.empty()) damaged_objects.insert(object);
    for (const auto& [warning, objects] : merged_warnings) {
      // A flaw copied as it stands must come from a damaged input. The
      // input's own reading need not have met it: qpdf gives up on an
      // object after too many errors, where the merge's reading, in another
      // order, may not.
      if (IsCopiedFlaw(warning) && damaged) continue;
      // An update keeps its base's bytes (the document's or the added
      // file's), and in them any damage of objects the merge did not read: a
      // damaged object of the base keeps its number in the update (whose new
      // objects take numbers above all of the base's), and may read
      // otherwise now that the update's bytes follow it.
      if ((update || on_added) && base.warnings().count(warning)) continue;
      if ((update || on_added) &&
          std::all_of(objects.begin(), objects.end(),
                      [&](const std::string& object) { return damaged_objects.count(object) > 0; }))
        continue;
      if (report) std::fprintf(stderr, "qpdf: %s\n", warning.c_str());
      return false;
    }
    return true;
  };
  // Where qpdf cannot list a file's pages at all (a tree that loops back to
  // its root), the merged file holds at least the other file's.
  auto summed = [&] {
    auto counted = [](const std::set<int>& pages) {
      return pages.size() > 1 || *pages.begin() >= 0;
    };
    const std::set<int>& document_pages = document.pages();
    const std::set<int>& added_pages = added.pages();
    bool sum = false;
    for (int before : document_pages)
      for (int extra : added_pages) {
        if (before < 0 && !counted(document_pages)) before = 0;
        if (extra < 0 && !counted(added_pages)) extra = 0;
        sum = sum ||
              (before >= 0 && extra >= 0 &&
               (counted(document_pages) && counted(added_pages) ? pages_after == before + extra
                                                                : pages_after >= before + extra));
      }
    return sum;
  };
  document.First();
  added.First();
  if (clean(false) && summed()) return;
  // The other order of reading may account for what the first does not.
  document.Both();
  added.Both();
  FUZZ_CHECK(clean(true), "the merged file does not read back cleanly");
  FUZZ_CHECK(summed(), "the merged file does not hold both files' pages");
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
  static Reading* small = new Reading(SmallPdf());
  static Reading* whole = new Reading(SmallPdfWrittenWhole());
  static Reading* plain = new Reading(PlainPdf());
  dosutest::MemoryFiles files;
  const Bytes input(data, data + size);
  Reading reading(input);

  // The ways: the input added to each small document, or the document.
  struct Way {
    const Bytes& document;
    Reading& document_reading;
    const Bytes& added;
    Reading& added_reading;
  };
  const Way ways[] = {
      {SmallPdf(), *small, input, reading},
      {SmallPdfWrittenWhole(), *whole, input, reading},
      {PlainPdf(), *plain, input, reading},
      {input, reading, SmallPdf(), *small},
  };
  const std::size_t count = sizeof ways / sizeof ways[0];
  const bool every = FuzzEveryWay();
  // Exploring, DOSU_FUZZ_WAY=<n> runs way n alone, to time or debug one way.
  const char* way = std::getenv("DOSU_FUZZ_WAY");
  const std::size_t picked =
      way ? std::strtoul(way, nullptr, 10) : fuzzsupport::Hash(data, size) % count;
  for (std::size_t i = 0; i < count; ++i) {
    if (!every && i != picked) continue;
    files.Write(kDocument, ways[i].document);
    files.Write(kAdded, ways[i].added);
    Merge(files, ways[i].document_reading, ways[i].added_reading);
  }

  FUZZ_CHECK(files.Paths() == (std::set<std::string>{kDocument, kAdded}),
             "a stray file beside the document");
  FUZZ_CHECK(files.OpenDescriptors() == 0, "a descriptor leaked");
  return 0;
}
