// Opening a document and adding files to it: the merge of an added file
// into the document (merge.h) as DOSU_addPDF reports it, and what the
// document records of it; the versions and the object reading that DOSU's
// steps share.
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dosu/document.h"
#include "dosu/dosu.h"
#include "dosu/io/posix_calls.h"
#include "dosu/merge/merge.h"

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

// Whether the raw reader reads object `og` as qpdf holds it: both a
// dictionary with the same keys and /Type, or both a stream, or both
// nothing. Where qpdf rebuilt a file's cross-reference data after it read an
// object, the data may place that object elsewhere (a second "n g obj" for
// it further on), while qpdf keeps what it read first.
bool ReadsAsQpdf(RawObjects& raw, QPDF& pdf, QPDFObjGen og) {
  auto object = raw.Get(og.getObj());
  if (object && object->generation != og.getGen()) object.reset();
  Object held = pdf.getObject(og);
  if (!object || held.isNull()) return !object && held.isNull();
  if (object->stream || held.isStream()) return object->stream && held.isStream();
  if (!held.isDictionary()) return !object->is_dictionary;
  if (!object->is_dictionary) return false;
  std::set<std::string> keys;
  for (const RawDictionary::Entry& entry : object->dictionary.entries())
    if (!entry.null) keys.insert(entry.key);
  std::set<std::string> held_keys;
  for (const std::string& key : held.getKeys())
    if (!held.getKey(key).isNull()) held_keys.insert(key);
  Object type = held.getKey("/Type");
  return keys == held_keys &&
         (type.isName() ? object->IsName("/Type", type.getName()) : !object->Has("/Type"));
}

// Whether the file's page tree, as its walk read it, reads as qpdf holds
// it: every node, every kid a node lists (a kid read otherwise may have been
// passed over) and every page. In a file qpdf repaired, qpdf's reading and
// the bytes at the places its rebuilt data gives may differ, and qpdf and
// the readers that follow it show what qpdf read.
bool TreeReadsAsQpdf(OpenedFile& file) {
  QPDF& pdf = *file.pdf;
  RawObjects& raw = *file.raw;
  // The walk starts at the catalog's /Pages, which a rebuilt table may
  // place in another catalog than the one qpdf read.
  Object root = pdf.getTrailer().getKey("/Root");
  if (root.isIndirect() && !ReadsAsQpdf(raw, pdf, root.getObjGen())) return false;
  const Object pages = root.isDictionary() ? root.getKey("/Pages") : Object::newNull();
  const auto entry = PagesEntry(raw);
  const bool entry_indirect = entry && entry->kind == RawValue::kReference;
  if (pages.isIndirect() != entry_indirect ||
      (entry_indirect &&
       (entry->integer != pages.getObjectID() || entry->generation != pages.getGeneration())))
    return false;
  // The root itself: one the walk took for missing lists no node or page
  // for the checks below, while qpdf may read it and the pages under it.
  if (pages.isIndirect() && !ReadsAsQpdf(raw, pdf, pages.getObjGen())) return false;
  for (const QPDFObjGen& node : file.tree.nodes) {
    if (!ReadsAsQpdf(raw, pdf, node)) return false;
    Object kids = pdf.getObject(node).getKey("/Kids");
    for (int i = 0; kids.isArray() && i < kids.getArrayNItems(); ++i) {
      Object kid = kids.getArrayItem(i);
      if (kid.isIndirect() && !ReadsAsQpdf(raw, pdf, kid.getObjGen())) return false;
    }
  }
  for (const PageTree::Page& page : file.tree.pages)
    if (!ReadsAsQpdf(raw, pdf, page.object)) return false;
  return true;
}

// A file whose page tree cannot be read whole takes part in no merge, nor
// one qpdf repaired whose tree its bytes do not read as qpdf reads it.
int OpenForMerge(const std::string& path, OpenedFile* file, bool added = false) {
  const int result = OpenPdf(path, file, added);
  if (result != DOSU_OK) return result;
  if (file->tree.failure != PageTree::Failure::kNone) return DOSU_E_DAMAGED;
  return !file->repaired || TreeReadsAsQpdf(*file) ? DOSU_OK : DOSU_E_DAMAGED;
}

// Reads every object of a file qpdf is to write whole, its page tree first:
// in a damaged file what qpdf finds depends on the order it reads in (an
// object read after a broken one may read as null), and the tree must read
// as the walk of its bytes read it. Reading everything may rebuild the
// file's cross-reference data; the tree is then walked again from what qpdf
// holds now. A page qpdf still reads otherwise fails the file.
int ReadWhole(OpenedFile& file) {
  QPDF& pdf = *file.pdf;
  for (const QPDFObjGen& node : file.tree.nodes) pdf.getObject(node).getTypeCode();
  for (const PageTree::Page& page : file.tree.pages)
    if (!pdf.getObject(page.object).isDictionary()) return DOSU_E_DAMAGED;
  ReadAllObjects(pdf, std::atomic<bool>(false));
  bool warned = false;
  if (TakeWarnings(pdf, &warned)) return DOSU_E_MEMORY;
  file.repaired = file.repaired || warned;
  const bool moved = file.raw->Resync(pdf);
  auto pages = PagesEntry(*file.raw);
  file.tree = WalkPageTree(*file.raw, pages ? &*pages : nullptr, nullptr, true);
  if (file.tree.failure != PageTree::Failure::kNone) return DOSU_E_DAMAGED;
  // Where qpdf repaired the file or the data moved objects, the tree must
  // read as qpdf read it: qpdf writes what it holds.
  if ((moved || file.repaired) && !TreeReadsAsQpdf(file)) return DOSU_E_DAMAGED;
  for (const PageTree::Page& page : file.tree.pages)
    if (!pdf.getObject(page.object).isDictionary()) return DOSU_E_DAMAGED;
  if (TakeWarnings(pdf, &warned)) return DOSU_E_MEMORY;
  return DOSU_OK;
}

// Whether an update may copy the added file's pages from its bytes: the
// merge copies nothing else of it (its catalog holds no form, outline,
// names, labels, structure, layers or marks), changes nothing of the copies
// through qpdf (the document has no structure tree, whose numbers a copy
// would lose), and neither file is encrypted.
bool CopiesFromBytes(const Document& document, const OpenedFile& added) {
  const UpdateWrite* update = std::get_if<UpdateWrite>(&document.way);
  if (!update || update->crypt || added.pdf->isEncrypted() || added.repaired) return false;
  Object root = added.pdf->getRoot();
  for (const char* key : {"/AcroForm", "/StructTreeRoot", "/Names", "/Dests", "/Outlines",
                          "/PageLabels", "/OCProperties", "/MarkInfo"})
    if (!root.getKey(key).isNull()) return false;
  return document.file.pdf->getRoot().getKey("/StructTreeRoot").isNull();
}

// The inherited attributes the document's root gives its pages, a bit each.
unsigned RootInherits(Document& document) {
  Object root = document.file.pdf->getObject(document.tree.root);
  unsigned bits = 0;
  for (std::size_t k = 0; k < kInheritedCount; ++k)
    if (root.isDictionary() && root.hasKey(kInheritedKeys[k])) bits |= 1u << k;
  return bits;
}

int AppendPages(Document& document, OpenedFile& added) {
  UpdateWrite* update = std::get_if<UpdateWrite>(&document.way);
  std::optional<MergeRun> run;
  std::unique_ptr<RawCopy> raw_copy;
  QPDF& pdf = *document.file.pdf;
  try {
    if (CopiesFromBytes(document, added)) {
      raw_copy = std::make_unique<RawCopy>(*added.raw, added.tree, RootInherits(document));
      if (!raw_copy->Plan(&update->next_number)) raw_copy.reset();
    }
    // Everything that reads the added file, and so may meet its damage, is
    // done before the document changes. The copies are new objects that
    // nothing the document had refers to, so a failure here leaves nothing
    // that would be written.
    run.emplace(pdf, *added.pdf, document.tree, added.tree, update ? &update->next_number : nullptr,
                MergeSteps(), raw_copy.get());
    run->Read();
  } catch (...) {
    // No run was made where making it failed.
    if (run) document.file.repaired = document.file.repaired || run->DocumentWarned();
    return CodeForCurrentException();
  }
  try {
    run->Apply();
  } catch (...) {
    int code = CodeForCurrentException();
    return code == DOSU_E_DAMAGED ? DOSU_E_ADD : code;
  }
  // What the document records of the merge is made first and then taken
  // over without an allocation, so that a failure leaves the merge
  // unrecorded, and so not written.
  const Changes& changes = run->changes();
  std::set<QPDFObjGen> changed = document.changed_objects;
  const int first_new =
      document.first_new_object == 0 ? changes.FirstNew() : document.first_new_object;
  for (const QPDFObjGen& object : changes.Changed())
    if (object.getObj() < first_new) changed.insert(object);
  PDFVersion version = DeclaredVersion(*added.pdf);
  if (version < document.version) version = document.version;
  const bool object_streams = UsesObjectStreams(*added.pdf);
  document.file.repaired = document.file.repaired || run->DocumentWarned();
  if (update) {
    update->added_repaired = update->added_repaired || run->AddedWarned();
    update->added_numbers = run->TakeNumbers();
    update->raw_copy = std::move(raw_copy);
  } else {
    auto& whole = std::get<WholeWrite>(document.way);
    whole.added_object_streams = whole.added_object_streams || object_streams;
  }
  document.tree = run->TakeTree();
  document.changed_objects.swap(changed);
  document.first_new_object = first_new;
  document.version = version;
  document.changed = true;
  return DOSU_OK;
}

// The header's version as qpdf's getVersionAsPDFVersion reads it (white
// space, digits, a point, digits; 1.3 where there are none), which compiles
// a regular expression each call: a tenth of the time of a small merge.
PDFVersion HeaderVersion(QPDF& pdf) {
  const std::string text = pdf.getPDFVersion();
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  auto number = [&](int* value) {
    const std::size_t start = at;
    long long n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      n = n * 10 + (text[at++] - '0');
      if (n > INT_MAX) throw std::range_error("a version number past int");
    }
    *value = static_cast<int>(n);
    return at > start;
  };
  int major = 1, minor = 3;
  int read_major = 0, read_minor = 0;
  if (number(&read_major) && at < text.size() && text[at++] == '.' && number(&read_minor)) {
    major = read_major;
    minor = read_minor;
  }
  return PDFVersion(major, minor, pdf.getExtensionLevel());
}

}  // namespace

PDFVersion DeclaredVersion(QPDF& pdf) noexcept {
  PDFVersion version;
  try {
    version = HeaderVersion(pdf);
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

int OpenDocument(Document& document) {
  int result = OpenForMerge(document.path, &document.file);
  if (result != DOSU_OK) return result;
  document.tree = document.file.tree;
  QPDF& pdf = *document.file.pdf;
  document.version = DeclaredVersion(pdf);
  document.opened_version = document.version;
  std::optional<UpdateBase> base;
  if (!document.file.repaired)
    base = ReadUpdateBase(pdf, *document.file.raw, document.path, document.file.content_end);
  if (base) {
    UpdateWrite update;
    update.base = std::move(*base);
    // An update reads only the objects the merge changes.
    update.next_number = update.base.first_free;
    update.crypt = Crypt::Of(pdf);
    document.way = std::move(update);
    return DOSU_OK;
  }
  document.way = WholeWrite();
  result = ReadWhole(document.file);
  document.tree = document.file.tree;
  return result;
}

int AddFile(Document& document, const std::string& path) {
  // An update carries one added file: the page lists qpdf keeps cannot
  // hold the pages of two files in place. With a second the document is
  // written whole.
  if (document.update() && !document.added_files.empty()) {
    int result = MergeWhole(document);
    if (result != DOSU_OK) return result;
  }
  // The pages of a file added are kept as read for the read back, but for
  // a file likely to be the update's base: the read back takes those of its
  // pages that stay where they are unread, and a large file's would take
  // memory in proportion to its pages.
  struct stat info;
  const bool likely_base =
      document.update() && document.added_files.empty() &&
      document.base_choice != BaseChoice::kDocument &&
      (document.base_choice == BaseChoice::kAdded ||
       (posix::stat(path.c_str(), &info) == 0 && info.st_size > document.file.content_end));
  OpenedFile added;
  int result = OpenForMerge(path, &added, !likely_base);
  if (result != DOSU_OK) return result;
  // The larger (or the signed) file's bytes may be the update's base: the
  // merge is then the plan of what to write on them, no qpdf copy.
  if (auto* update = std::get_if<UpdateWrite>(&document.way)) {
    if (auto plan = PlanAddedBase(document, added, document.base_choice)) {
      document.added_files.reserve(1);
      PDFVersion version = DeclaredVersion(*added.pdf);
      if (version < document.version) version = document.version;
      update->on_added = std::move(plan);
      document.version = version;
      document.changed = true;
      document.added_files.push_back(std::move(added));
      return DOSU_OK;
    }
  }
  if (!document.update()) {
    result = ReadWhole(added);
    if (result != DOSU_OK) return result;
  }
  // The file is kept, with its tree, for the write and the read back: room
  // for it is made first, so that nothing can fail once it is merged.
  document.added_files.reserve(document.added_files.size() + 1);
  result = AppendPages(document, added);
  // The merge's objects are the added file's own; after a failure they are
  // reachable from nothing the document has.
  if (result == DOSU_OK) document.added_files.push_back(std::move(added));
  return result;
}

int MergeWhole(Document& document) {
  Document whole;
  whole.path = document.path;
  int result = OpenForMerge(whole.path, &whole.file);
  if (result != DOSU_OK) return result;
  whole.version = DeclaredVersion(*whole.file.pdf);
  whole.opened_version = whole.version;
  whole.way = WholeWrite();
  result = ReadWhole(whole.file);
  if (result != DOSU_OK) return result;
  whole.tree = whole.file.tree;
  for (const OpenedFile& added : document.added_files) {
    result = AddFile(whole, added.path);
    if (result != DOSU_OK) return result;
  }
  document.file = std::move(whole.file);
  document.tree = std::move(whole.tree);
  document.added_files = std::move(whole.added_files);
  document.way = std::move(whole.way);
  document.version = whole.version;
  document.changed = whole.changed;
  document.changed_objects = std::move(whole.changed_objects);
  document.first_new_object = whole.first_new_object;
  return DOSU_OK;
}

}  // namespace dosu
