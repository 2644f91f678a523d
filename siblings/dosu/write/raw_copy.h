// The added file's pages, and everything they reach, copied for an update
// from the file's bytes with only their references renumbered, without qpdf
// parsing them: for a file whose catalog holds nothing but its pages for a
// merge to carry over, the pages are all the merge copies, and qpdf's parse
// and copy of them is most of what the merge would cost.
//
// What the copies are is planned first: each object reachable from the
// pages through references in their bytes (stream data is no reference) is
// given a number from the update's counter; a reference to a node of the
// file's page tree, or to an object the file lacks or that cannot be read,
// becomes null, as in a copy qpdf makes. A page copy differs from its page
// as the page step's copies do: its parent is the node of the copies, its
// /Type /Page, and it holds what it inherited in its file, or, where the
// document's root would pass down what it did not, what a reader takes for
// a page without it. A page the file lists twice is copied twice. The read
// back checks every copy against its page.
#ifndef DOSU_RAW_COPY_H
#define DOSU_RAW_COPY_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

#include "dosu/open/page_tree.h"
#include "dosu/open/raw_objects.h"

namespace dosu {

class RawCopy {
 public:
  // `root_inherits` has a bit for each inherited attribute the document's
  // root gives its pages (PageTree's bit order). The tree is kept; the
  // reader must outlive the copy.
  RawCopy(RawObjects& added, const PageTree& tree, unsigned root_inherits);

  // Values beside the pages (a catalog's entries, say) whose references
  // the plan copies too; each must be whole values' bytes. Before Plan.
  void AddValues(std::vector<std::string> values) { values_ = std::move(values); }

  // Numbers the copies from *next_number on; false, numbering nothing,
  // where an object the pages reach cannot be copied from its bytes (then
  // the merge copies through qpdf).
  bool Plan(int* next_number);

  // The number of the copy of the file's ith page.
  int PageNumber(std::size_t i) const { return pages_.at(i); }
  // The node the page copies hang under.
  void SetParent(int node) { parent_ = node; }

  struct Copy {
    int number = 0;
    QPDFObjGen original;
    long page = -1;  // the page it copies, or -1
  };
  const std::vector<Copy>& copies() const { return copies_; }
  bool IsCopy(int number) const { return numbers_of_copies_.count(number) > 0; }

  // A copy's value (a stream's dictionary) as it is written, and, for a
  // stream, where its data lies in the file; nothing where the file cannot
  // be read again as planned.
  struct Written {
    std::string text;
    bool stream = false;
    qpdf_offset_t data = 0;
    std::size_t length = 0;
  };
  std::optional<Written> Write(const Copy& copy);
  RawObjects& added() { return added_; }
  // A value given to AddValues, its references renumbered by the plan.
  std::optional<std::string> Renumbered(std::string_view value);
  // An object of the file the plan read, by its number there; null where
  // it read none.
  std::shared_ptr<const RawObjects::Object> Read(int number) const;
  // Lets go of what the plan read, once the copies are written: a read
  // back then reads the file again (Read finds nothing).
  void Release();

 private:
  // Appends `bytes` (one or more values) to out with each reference
  // renumbered; the references met are queued (Plan) or must have been.
  bool Renumber(std::string_view bytes, std::string* out);
  std::optional<std::string> Reference(QPDFObjGen original);
  // The object numbered `number` of the file, read once.
  std::shared_ptr<const RawObjects::Object> Keep(int number);
  // The same, kept only where the copy keeps what it reads (keep_): else
  // read each time it is asked for.
  std::shared_ptr<const RawObjects::Object> Fetch(int number);

  RawObjects& added_;
  PageTree tree_;
  const unsigned root_inherits_;
  // Whether what the plan reads is kept for the write and the read back:
  // for a file of at most kMostPagesKept pages.
  const bool keep_;
  std::unordered_map<int, int> numbers_;  // by the file's number: the copy's, or 0 for null
  std::unordered_map<int, int> numbers_of_copies_;
  std::vector<int> pages_;
  std::vector<Copy> copies_;
  std::vector<QPDFObjGen> pending_;  // while planning
  std::vector<std::string> values_;
  // What the plan read, by the file's number, for the write and the read
  // back: every object is read once.
  std::unordered_map<int, std::shared_ptr<const RawObjects::Object>> read_;
  // The text of each copy but the pages, renumbered by the plan.
  std::unordered_map<int, std::string> renumbered_;
  bool planning_ = false;
  int* next_number_ = nullptr;
  int parent_ = 0;
};

// Passes `length` bytes of `file` from `at` to `put` (a std::string_view
// each) in pieces: a copied stream's data goes from file to file, never held
// whole.
template <typename Put>
void CopyInPieces(RawObjects& file, qpdf_offset_t at, std::size_t length, Put put) {
  constexpr std::size_t kPiece = 1 << 16;
  std::string scratch;
  while (length > 0) {
    const std::string_view piece = file.input().Bytes(at, std::min(length, kPiece), scratch);
    if (piece.empty()) throw std::runtime_error("stream copy: the file ended early");
    put(piece);
    at += static_cast<qpdf_offset_t>(piece.size());
    length -= piece.size();
  }
}

}  // namespace dosu

#endif  // DOSU_RAW_COPY_H
