/*
 * Merges two PDFs by an update appended to the added file's bytes instead of the document's.
 * PlanAddedBase tests whether the pair allows it and prepares the new objects' numbers and texts;
 * WriteOnAdded later takes that plan from the document's way, copies the base file and appends the
 * objects and a cross-reference section. The added file's objects keep their numbers and only its
 * page-tree root is rewritten, while the document's objects are copied under new ones. A new root
 * lists the document's pages first, then the old root as one subtree. A null plan means that the
 * pair is not merged this way.
 */
#include "dosu/write/added_base.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "dosu/document.h"
#include "dosu/dosu.h"
#include "dosu/io/file_output.h"
#include "dosu/merge/objects.h"
#include "dosu/write/object_text.h"
#include "dosu/write/update_xref.h"

namespace dosu {
namespace {

// The catalog entries a merge combines from both files.
constexpr const char* kCombined[] = {"/AcroForm",     "/StructTreeRoot", "/Names",
                                     "/Dests",        "/Outlines",       "/PageLabels",
                                     "/OCProperties", "/MarkInfo",       "/Extensions"};

// A file whose bytes and tree read as they stand, in the clear.
bool Sound(const OpenedFile& file) {
  const PageTree& tree = file.tree;
  // Asked of both files: the added one's bytes and tree stay in the output as they are, and the
  // document's objects are copied from their raw text.
  return !file.repaired && !file.pdf->isEncrypted() && file.raw && !file.raw->crypt() &&
         tree.failure == PageTree::Failure::kNone && !tree.damaged && tree.wrong_counts.empty() &&
         tree.mistyped_nodes.empty() && !tree.root_is_page;
}

// Whether the pair's catalogs hold nothing the merge would combine: only a
// form of the added file where the document has none, which the merge
// takes over as it is.
bool NothingToCombine(const OpenedFile& document, const OpenedFile& added) {
  Object ours = document.pdf->getRoot(), theirs = added.pdf->getRoot();
  for (const char* key : kCombined) {
    if (Has(ours, key)) return false;
    // The added file's form may stay because Plan copies its value into the new catalog.
    if (Has(theirs, key) && std::string_view(key) != "/AcroForm") return false;
  }
  return true;
}

std::string Reference(QPDFObjGen og) {
  return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
}

std::string VersionName(const PDFVersion& version) {
  return "/" + std::to_string(version.getMajor()) + "." + std::to_string(version.getMinor());
}

// The trailer entries an update of `pdf` carries over: all but those of
// the section itself and those the update gives anew.
std::string TrailerEntries(QPDF& pdf) {
  // References are written with their numbers unchanged, since the added file's objects keep
  // theirs.
  ObjectText writer([](const QPDFObjectHandle& object) { return Reference(object.getObjGen()); });
  return CarriedTrailerEntries(pdf.getTrailer(), writer, {"/Root", "/Info"});
}

std::unique_ptr<AddedBase> Plan(const Document& document, OpenedFile& added, BaseChoice choice) {
  const OpenedFile& file = document.file;
  // A signed document must stay the start of its own output, so its bytes cannot move into another
  // file.
  if (IsSigned(file)) return nullptr;
  // Left to choose, this takes the added file only if it is signed or its content ends later: at
  // 5000 against 5000 the document stays the base, at 5001 the added file is taken.
  if (choice == BaseChoice::kAutomatic && !IsSigned(added) && added.content_end <= file.content_end)
    return nullptr;
  if (!Sound(file) || !Sound(added) || !NothingToCombine(file, added)) return nullptr;
  std::optional<UpdateBase> base =
      ReadUpdateBase(*added.pdf, *added.raw, added.path, added.content_end);
  if (!base) return nullptr;

  auto plan = std::make_unique<AddedBase>();
  plan->base = std::move(*base);
  plan->old_root = added.tree.root;
  auto old_root = added.raw->Get(plan->old_root.getObj());
  // A /Parent is spliced into this text below, so a root that already has one would end up with
  // the key twice.
  if (!old_root || old_root->generation != plan->old_root.getGen() || !old_root->is_dictionary ||
      old_root->stream || old_root->Has("/Parent"))
    return nullptr;
  const std::size_t open = old_root->text.find("<<");
  if (open == std::string::npos) return nullptr;

  // The document's catalog entries and /Info, copied with its pages.
  const RawValue* catalog = file.raw->trailer().Get("/Root");
  if (!catalog || catalog->kind != RawValue::kReference || catalog->integer > INT_MAX)
    return nullptr;
  auto document_catalog = file.raw->Get(static_cast<int>(catalog->integer));
  if (!document_catalog || !document_catalog->is_dictionary || document_catalog->stream)
    return nullptr;
  std::vector<std::string> keys, values;
  for (const RawDictionary::Entry& entry : document_catalog->dictionary.entries()) {
    // The new catalog writes its own /Type and /Pages. The other values are kept as text, with the
    // document's numbers until Renumbered.
    if (entry.null || entry.key == "/Type" || entry.key == "/Pages") continue;
    keys.push_back(entry.key);
    values.push_back(document_catalog->text.substr(entry.begin, entry.end - entry.begin));
  }
  const RawValue* info = file.raw->trailer().Get("/Info");
  // /Info goes in after the catalog's values, so values may be one longer than keys and
  // values.back() is /Info further down.
  if (info && info->kind != RawValue::kNull)
    values.push_back(CanonicalText(*info, [](const RawValue& reference) {
      return std::to_string(reference.integer) + " " + std::to_string(reference.generation) + " R";
    }));
  plan->copy = std::make_unique<RawCopy>(*file.raw, file.tree, 0);
  plan->copy->AddValues(values);
  // Numbers run on from the base's first free one. If the copies leave next at 150, the root is
  // 150, the catalog 151, and 152 stays for a cross-reference stream.
  int next = plan->base.first_free;
  if (!plan->copy->Plan(&next)) return nullptr;
  plan->root = next++;
  plan->catalog = next++;
  plan->next_number = next;
  // The copied pages hang directly under the new root, whose number is known only now.
  plan->copy->SetParent(plan->root);
  plan->pages = static_cast<long long>(file.tree.pages.size()) +
                static_cast<long long>(added.tree.pages.size());

  // With root 150, "<< /Type /Pages" becomes "<< /Parent 150 0 R /Type /Pages".
  plan->old_root_text = old_root->text.substr(0, open + 2) + " /Parent " +
                        std::to_string(plan->root) + " 0 R" + old_root->text.substr(open + 2);

  // The merged document's version where the added file's header declares
  // less.
  PDFVersion version = DeclaredVersion(*file.pdf), declared = added.pdf->getVersionAsPDFVersion();
  const PDFVersion theirs = DeclaredVersion(*added.pdf);
  // The higher of the two versions wins. The added file's header cannot change, so with header
  // 1.4, document 1.6 and added file 1.5 the catalog gets /Version /1.6, and the document's own
  // entry is skipped.
  if (version < theirs) version = theirs;
  std::string& text = plan->catalog_text;
  text = "<< /Type /Catalog /Pages " + std::to_string(plan->root) + " 0 R";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == "/Version" && declared < version) continue;
    auto value = plan->copy->Renumbered(values[i]);
    if (!value) return nullptr;
    text += " " + ObjectText::Name(keys[i]) + " " + *value;
  }
  if (declared < version) text += " /Version " + VersionName(version);
  // The added file's form, which the merge would take over whole.
  if (Has(added.pdf->getRoot(), "/AcroForm")) {
    const RawValue* root = added.raw->trailer().Get("/Root");
    if (!root || root->kind != RawValue::kReference || root->integer > INT_MAX) return nullptr;
    auto theirs = added.raw->Get(static_cast<int>(root->integer));
    const std::string_view value = theirs ? theirs->EntryText("/AcroForm") : std::string_view();
    if (value.empty()) return nullptr;
    // Copied without renumbering: its references point into the base, where the numbers still
    // hold.
    text += " /AcroForm " + std::string(value);
  }
  text += " >>";
  if (info && info->kind != RawValue::kNull) {
    auto value = plan->copy->Renumbered(values.back());
    if (!value) return nullptr;
    plan->info = *value;
  }
  return plan;
}

// Appends objects and notes where each begins. Every byte after the base has to pass through Put,
// or position_ and the offsets taken from it go wrong.
class Writer {
 public:
  Writer(FileOutput& output, const UpdateBase& base)
      : output_(output), base_(base), position_(base.size) {}

  void Put(std::string_view text) {
    output_.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    position_ += static_cast<qpdf_offset_t>(text.size());
  }

  void Start(int number, int generation) {
    // Offsets count from base_.header: position 5010 with a header at 10 gives 5000.
    entries_[number] = {false, position_ - base_.header, generation};
    Put(std::to_string(number) + " " + std::to_string(generation) + " obj\n");
  }

  void Value(int number, int generation, std::string_view text) {
    Start(number, generation);
    Put(text);
    Put("\nendobj\n");
  }

  void Data(RawObjects& file, qpdf_offset_t at, std::size_t length) {
    CopyInPieces(file, at, length, [this](std::string_view piece) { Put(piece); });
  }

  void Section(const std::string& entries, int xref_number) {
    XrefTrailer trailer;
    trailer.entries = entries;
    trailer.prev = base_.last_section;
    // Needs at least one object started. Size is one above the highest number, and never below the
    // base's first free one; a cross-reference stream is an object too, so its number counts as
    // well.
    trailer.size = std::max(entries_.rbegin()->first + 1, base_.first_free);
    if (base_.stream) trailer.size = std::max(trailer.size, xref_number + 1);
    const qpdf_offset_t start = position_ - base_.header;
    Put(base_.stream ? XrefStream(xref_number, entries_, trailer, start)
                     : XrefTable(entries_, trailer, start));
  }

 private:
  FileOutput& output_;
  const UpdateBase& base_;
  qpdf_offset_t position_;
  XrefEntries entries_;
};

}  // namespace

bool IsSigned(const OpenedFile& file) noexcept {
  try {
    Object root = file.pdf->getRoot();
    if (Has(root, "/Perms")) return true;
    Object flags = Get(Get(root, "/AcroForm"), "/SigFlags");
    // Tests the lowest bit only: flags of 3 count as signed, 2 does not.
    return flags.isInteger() && (flags.getIntValue() & 1) != 0;
  } catch (...) {
    return false;
  }
}

std::unique_ptr<AddedBase> PlanAddedBase(const Document& document, OpenedFile& added,
                                         BaseChoice choice) {
  const auto* update = std::get_if<UpdateWrite>(&document.way);
  // The plan covers exactly one added file, so it is made before any other has been added.
  if (choice == BaseChoice::kDocument || !update || update->crypt || !document.added_files.empty())
    return nullptr;
  try {
    return Plan(document, added, choice);
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on to the caller, not taken for an unsuitable pair.
    throw;
  } catch (...) {
    // A pair that cannot be read so is merged on the document's bytes.
    return nullptr;
  }
}

int WriteOnAdded(Document& document, int fd) {
  try {
    // Needs a plan in on_added, and the file it was made from as the last of added_files.
    AddedBase& plan = *std::get<UpdateWrite>(document.way).on_added;
    OpenedFile& added = document.added_files.back();
    if (!CopyFileBytes(plan.base.path, plan.base.size, fd)) return DOSU_E_WRITE;
    FileOutput output(fd);
    Writer writer(output, plan.base);
    // Keeps the first object off the base's last line. The byte goes through Put, so a base of
    // 5000 bytes puts that object at 5001.
    if (!plan.base.ends_with_eol) writer.Put("\n");
    RawCopy& copy = *plan.copy;
    for (const RawCopy::Copy& object : copy.copies()) {
      auto written = copy.Write(object);
      if (!written) return DOSU_E_WRITE;
      if (!written->stream) {
        writer.Value(object.number, 0, written->text);
        continue;
      }
      writer.Start(object.number, 0);
      writer.Put(written->text);
      writer.Put("\nstream\n");
      writer.Data(copy.added(), written->data, written->length);
      writer.Put("\nendstream\nendobj\n");
    }
    std::string root = "<< /Type /Pages /Kids [";
    const std::size_t pages = document.file.tree.pages.size();
    for (std::size_t i = 0; i < pages; ++i)
      root += " " + std::to_string(copy.PageNumber(i)) + " 0 R";
    // Three document pages and an old root of five give four kids and a /Count of 8.
    root += " " + Reference(plan.old_root) + " ] /Count " + std::to_string(plan.pages) + " >>";
    writer.Value(plan.root, 0, root);
    // Written under its old number and generation, so the newer section's entry replaces the
    // base's, and its kids' /Parent references still hold.
    writer.Value(plan.old_root.getObj(), plan.old_root.getGen(), plan.old_root_text);
    writer.Value(plan.catalog, 0, plan.catalog_text);
    std::string entries = TrailerEntries(*added.pdf) + "/Root " + std::to_string(plan.catalog) +
                          " 0 R " + (plan.info.empty() ? "" : "/Info " + plan.info + " ");
    // Comes after all the objects, because it lists the places they were given.
    writer.Section(entries, plan.next_number);
    // Flushed inside the try, so that an exception here still becomes a result code.
    output.Flush();
    return DOSU_OK;
  } catch (const std::bad_alloc&) {
    return DOSU_E_MEMORY;
  } catch (...) {
    return DOSU_E_WRITE;
  }
}

}  // namespace dosu
