// The merge of an added file into the document (merge.h) as DOSU_addPDF
// reports it, and what the document records of it; the versions and the
// object reading that DOSU's steps share.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dosu/document.h"
#include "dosu/dosu.h"
#include "dosu/merge.h"
#include "dosu/page_kinds.h"

namespace dosu {
namespace {

// A version written as a name, "/1.7".
PDFVersion VersionNamed(Object name) {
  if (!name.isName()) return PDFVersion();
  std::string text = name.getName().substr(1);
  std::size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size() || dot > 3 ||
      text.size() - dot - 1 > 3)
    return PDFVersion();
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != dot && (text[i] < '0' || text[i] > '9')) return PDFVersion();
  return PDFVersion(std::stoi(text.substr(0, dot)), std::stoi(text.substr(dot + 1)));
}

}  // namespace

PDFVersion DeclaredVersion(QPDF& pdf) noexcept {
  PDFVersion version;
  try {
    version = pdf.getVersionAsPDFVersion();
  } catch (...) {
  }
  try {
    // The catalog's /Version wins where it is the later one.
    PDFVersion catalog = VersionNamed(pdf.getRoot().getKey("/Version"));
    if (version < catalog) version = catalog;
  } catch (...) {
  }
  return version;
}

bool UsesObjectStreams(QPDF& pdf) noexcept {
  try {
    for (const auto& entry : pdf.getXRefTable())
      if (entry.second.getType() == 2) return true;
  } catch (...) {
  }
  return false;
}

void ReadAllObjects(QPDF& pdf, const std::atomic<bool>& stop) noexcept {
  try {
    for (auto& object : pdf.getAllObjects()) {
      if (stop.load(std::memory_order_relaxed)) return;
      try {
        object.getTypeCode();
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

int AppendPages(Document& document, QPDF& from) {
  std::optional<MergeRun> run;
  try {
    // Everything that reads the added file, and so may meet its damage, is
    // done before the document changes. The copies are new objects that
    // nothing the document had refers to, so a failure here leaves nothing
    // that would be written.
    if (document.update) {
      if (!document.page_kinds) document.page_kinds = PageKinds::Open(*document.pdf, document.path);
      std::function<bool(Object)> is_page;
      if (document.page_kinds)
        is_page = [kinds = document.page_kinds.get()](Object entry) {
          return kinds->IsPage(entry);
        };
      run.emplace(*document.pdf, from, MergeSteps(), &document.next_number, std::move(is_page));
    } else {
      run.emplace(*document.pdf, from, MergeSteps());
    }
    run->Read();
  } catch (...) {
    // No run was made where making it failed.
    if (run) document.repaired = document.repaired || run->DocumentWarned();
    return CodeForCurrentException();
  }
  try {
    run->Apply();
  } catch (...) {
    int code = CodeForCurrentException();
    return code == DOSU_E_DAMAGED ? DOSU_E_ADD : code;
  }
  document.repaired = document.repaired || run->DocumentWarned();
  document.added_repaired = document.added_repaired || run->AddedWarned();
  const Changes& changes = run->changes();
  if (document.update) document.added_numbers = run->TakeNumbers();
  if (document.first_new_object == 0) document.first_new_object = changes.FirstNew();
  for (const QPDFObjGen& object : changes.Changed())
    if (object.getObj() < document.first_new_object) document.changed_objects.insert(object);
  PDFVersion version = DeclaredVersion(from);
  if (document.version < version) document.version = version;
  document.added_object_streams = document.added_object_streams || UsesObjectStreams(from);
  document.changed = true;
  return DOSU_OK;
}

int AddFile(Document& document, const std::string& path) {
  // An update carries one added file: the page lists qpdf keeps cannot
  // hold the pages of two files in place. With a second the document is
  // written whole.
  if (document.update && !document.added_paths.empty()) {
    int result = MergeWhole(document);
    if (result != DOSU_OK) return result;
  }
  std::unique_ptr<QPDF> from;
  bool from_warned = false;
  int result = OpenPdf(path, &from, &from_warned);
  if (result != DOSU_OK) return result;
  // An update reads only what the merge reads of the added file.
  if (!document.update) {
    ReadAllObjects(*from, std::atomic<bool>(false));
    bool warned = false;
    if (TakeWarnings(*from, &warned)) return DOSU_E_MEMORY;
  }
  document.reader.Finish();
  // Kept before the merge, which nothing may fail after.
  document.added_paths.push_back(path);
  result = AppendPages(document, *from);
  if (result != DOSU_OK) document.added_paths.pop_back();
  if (document.update) {
    // The merge's objects are the added file's own; after a failure they
    // are reachable from nothing the document has.
    if (result == DOSU_OK) {
      document.added = std::move(from);
      document.added_repaired = document.added_repaired || from_warned;
    }
    return result;
  }
  // Nothing of the added QPDF is needed any more, only its file, which the
  // copied streams keep open. The one added before it is freed while the
  // caller goes on; this one waits for the write.
  if (document.last_added) {
    document.releaser.Start([previous = std::move(document.last_added)](
                                const std::atomic<bool>&) mutable { previous.reset(); });
  }
  document.last_added = std::move(from);
  return result;
}

int MergeWhole(Document& document) {
  Document whole;
  whole.path = document.path;
  int result = OpenPdf(whole.path, &whole.pdf);
  if (result != DOSU_OK) return result;
  whole.version = DeclaredVersion(*whole.pdf);
  ReadAllObjects(*whole.pdf, std::atomic<bool>(false));
  if (TakeWarnings(*whole.pdf, &whole.repaired)) return DOSU_E_MEMORY;
  for (const std::string& path : document.added_paths) {
    result = AddFile(whole, path);
    if (result != DOSU_OK) return result;
  }
  whole.releaser.Finish();
  document.reader.Stop();
  document.releaser.Finish();
  document.update.reset();
  document.added.reset();
  document.added_numbers.clear();
  document.added_repaired = false;
  document.page_kinds.reset();
  document.pdf = std::move(whole.pdf);
  document.version = whole.version;
  document.changed = whole.changed;
  document.added_object_streams = whole.added_object_streams;
  document.changed_objects = std::move(whole.changed_objects);
  document.first_new_object = whole.first_new_object;
  document.last_added = std::move(whole.last_added);
  return DOSU_OK;
}

}  // namespace dosu
