// Merging an added file into the document: the document's pages, then the
// added file's, with what the added file holds besides its pages.
//
// Each feature is a step of its own (pages, named destinations and the other
// name trees, outline, page labels, form, structure tree, optional
// content). A merge runs in two phases:
//   1. Read: every step reads what it needs of both files and asks for the
//      added file's objects it needs; then all of them are copied into the
//      document in one pass. Nothing the document had is changed yet, so
//      damage met while reading costs nothing.
//   2. Apply: every step changes the document, each change to an object the
//      document had through `changes`, and works on the copies, which are
//      new. If a step fails, `changes` puts the document back.
#ifndef DOSU_MERGE_H
#define DOSU_MERGE_H

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>

#include "dosu/merge/changes.h"
#include "dosu/merge/objects.h"
#include "dosu/open/page_tree.h"
#include "dosu/write/raw_copy.h"

namespace dosu {

// The copy of the added file's objects into the document: each object
// reachable from the ones asked for, found with a queue of our own (qpdf's
// copyForeignObject recurses through every chain of references, and a long
// one overflows the stack), is copied under a new number. A reference to a
// node of the added file's page tree becomes null, as in qpdf's own copy:
// the pages hang under the document's tree now; so does one to an object the
// file lacks.
//
// For a document written whole the numbers are qpdf's and the added file's
// streams become streams of the document, their data read from the added
// file as stored when the document is written. For an incremental update the
// copies are numbered from *next_number on (qpdf's own numbering asks the
// document for new numbers, which reads all its objects), and streams are not
// copied: the copies refer to the added file's streams, which the update
// writes under the numbers TakeNumbers() gives them.
class ForeignCopy {
 public:
  ForeignCopy() = default;
  explicit ForeignCopy(int* next_number) : next_number_(next_number) {}

  // Asks for `object`, of the added file, to be copied; returns the ticket
  // for its copy. An object asked for twice is copied once.
  std::size_t Want(const Object& object);

  // Copies everything asked for in one pass, so that a reference between
  // any two of the added file's objects lands on the copy of the other.
  // `nodes` are the added file's page-tree nodes.
  void Run(QPDF& to, QPDF& from, const std::vector<QPDFObjGen>& nodes);

  // The copy behind a ticket, once run.
  Object Copy(std::size_t ticket) const { return copies_.at(ticket); }

  // For an update: the number of each of the added file's objects that was
  // copied, and of each of its streams that a copy refers to.
  std::map<QPDFObjGen, int> TakeNumbers() { return std::move(numbers_); }

 private:
  int* next_number_ = nullptr;
  std::map<QPDFObjGen, int> numbers_;
  std::vector<Object> wanted_;
  std::map<QPDFObjGen, std::size_t> tickets_;
  std::vector<Object> copies_;
};

struct Merge {
  // The document and the added file, with their page trees as read from
  // their bytes (page_tree.h). For an incremental update, new objects and
  // copies are numbered from *next_number on; else (null) by qpdf.
  Merge(QPDF& to_pdf, QPDF& from_pdf, const PageTree& to_tree_read, const PageTree& from_tree_read,
        int* next_number)
      : to(to_pdf),
        from(from_pdf),
        to_tree(to_tree_read),
        from_tree(from_tree_read),
        changes(next_number ? Changes(to_pdf, next_number) : Changes(to_pdf)),
        copy(next_number) {}

  QPDF& to;    // the document
  QPDF& from;  // the added file
  const PageTree& to_tree;
  const PageTree& from_tree;
  Changes changes;
  ForeignCopy copy;
  // Where set, the added file's pages are copied from its bytes (raw_copy.h)
  // and the page step makes no copies of its own; no other step copies
  // anything then.
  RawCopy* raw_copy = nullptr;

  // The document's pages before the merge, as qpdf objects (read by qpdf
  // when first asked for).
  const std::vector<Object>& DocumentPages();

  // Set by the page step as it reads: the document's page count before the
  // merge and the added file's pages (null handles, counting them, where
  // raw_copy copies them from its bytes); as it applies: their copies, and the
  // document's tree as the merge leaves it (sound, for a merge after it).
  std::size_t document_pages = 0;
  std::vector<Object> added_pages;
  std::vector<Object> page_copies;
  PageTree to_tree_after;

 private:
  std::optional<std::vector<Object>> document_page_list_;
};

class MergeStep {
 public:
  virtual ~MergeStep() = default;
  // Reads both files and asks for copies; changes nothing in the document.
  virtual void Read(Merge& merge) = 0;
  // Changes the document, once the copies are made.
  virtual void Apply(Merge& merge) = 0;
};

// One merge: its steps run in the two phases.
class MergeRun {
 public:
  // Merge's constructor, with the steps.
  MergeRun(QPDF& to, QPDF& from, const PageTree& to_tree, const PageTree& from_tree,
           int* next_number, std::vector<std::unique_ptr<MergeStep>> steps,
           RawCopy* raw_copy = nullptr);

  // Phase 1. Throws on damage it meets, the document unchanged.
  void Read();
  // Phase 2. Throws after putting the document back as it was.
  void Apply();

  const Changes& changes() const { return merge_.changes; }
  // The document's page tree as the merge left it.
  PageTree TakeTree() { return std::move(merge_.to_tree_after); }
  std::map<QPDFObjGen, int> TakeNumbers() { return merge_.copy.TakeNumbers(); }
  // Whether qpdf warned about the document while the merge read it.
  bool DocumentWarned() const { return document_warned_; }
  // Whether qpdf warned about the added file while the merge read it.
  bool AddedWarned() const { return added_warned_; }

 private:
  // Fails the merge where qpdf ran out of memory reading either file.
  void CheckWarnings();

  Merge merge_;
  std::vector<std::unique_ptr<MergeStep>> steps_;
  bool document_warned_ = false;
  bool added_warned_ = false;
};

// The steps of a merge, in the order they run.
std::vector<std::unique_ptr<MergeStep>> MergeSteps();

std::unique_ptr<MergeStep> PageStep();
std::unique_ptr<MergeStep> NameTreeStep();
std::unique_ptr<MergeStep> OutlineStep();
std::unique_ptr<MergeStep> PageLabelStep();
std::unique_ptr<MergeStep> FormStep();
std::unique_ptr<MergeStep> StructureStep();
std::unique_ptr<MergeStep> LayerStep();

}  // namespace dosu

#endif  // DOSU_MERGE_H
