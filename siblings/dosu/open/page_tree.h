// A document's page tree, walked from its bytes (raw_objects.h) with a stack
// of our own instead of recursion, as qpdf's own walk (getAllPages) is not:
// that one overflows a 1 MiB stack at 5000 levels and takes the host down.
// It is the one walk DOSU makes of a page tree: of the document, of each file
// added to it, and of the merged file read back.
//
// The walk reads a tree as the common readers do: an entry with an array of
// /Kids is a node, any other dictionary a page; an entry that names a missing
// object or no dictionary is passed over; a node met again below itself (a
// loop) is passed over, a node or page met again elsewhere is read again
// (its pages listed again). Each of these, and a /Count, /Type or /Parent
// that does not say what the walk found, is damage that a merge must not
// keep. A tree deeper or larger than the bounds, an entry the raw reader
// cannot read whole (an object it cannot parse, nested past qpdf's limit, a
// key given twice) and a page that is a direct object are failures: the
// merge is refused.
#ifndef DOSU_PAGE_TREE_H
#define DOSU_PAGE_TREE_H

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

#include "dosu/open/raw_objects.h"

namespace dosu {

// The attributes a page inherits from the nodes above it.
constexpr std::size_t kInheritedCount = 4;
constexpr const char* kInheritedKeys[kInheritedCount] = {"/Resources", "/MediaBox", "/CropBox",
                                                         "/Rotate"};

// A merge keeps what it read of a file's pages, and of what they reach, for
// its copies and its read back, up to this many pages in the merge; past it
// each is read again where needed, in a tenth more time and far less memory.
constexpr std::size_t kMostPagesKept = 20000;

// The bounds of a walk: far beyond any tree a writer makes, and within what
// a recursive reader of the merged file copes with on a small stack.
constexpr std::size_t kMaxTreeDepth = 1000;
constexpr std::size_t kMaxTreeEntries = std::size_t{1} << 24;

struct PageTree {
  enum class Failure {
    kNone,
    kNoRoot,      // the catalog's /Pages is no reference to a dictionary
    kUnreadable,  // an entry the raw reader cannot read whole, or a direct page
    kTooDeep,
    kTooLarge,
  };
  Failure failure = Failure::kNone;

  struct Page {
    QPDFObjGen object;
    QPDFObjGen parent;  // the node whose /Kids lists it
    // For each inherited attribute, the nearest node above the page that
    // has it; (0, 0) where none has.
    std::array<QPDFObjGen, kInheritedCount> inherited{};
    // The inherited attributes the page has itself, a bit each.
    unsigned own = 0;
    bool repeated = false;  // listed before
    // The page as the walk read it, where it was asked to keep pages.
    std::shared_ptr<const RawObjects::Object> read;
  };
  std::vector<Page> pages;
  QPDFObjGen root;
  // The root is a page itself (a document of one page without a node).
  bool root_is_page = false;
  // Damage a merge repairs by building the tree anew: loops, entries passed
  // over, pages listed twice, a root with a /Parent, a /Parent that is not
  // the node listing the entry, a page whose /Type is not /Page or that has
  // /Kids (no array: readers differ on whether it is a page).
  bool damaged = false;
  // Damage a merge repairs in place: a node's /Count or /Type. The nodes
  // with a wrong /Count, and the pages each holds.
  struct Count {
    QPDFObjGen node;
    long long pages;
  };
  std::vector<Count> wrong_counts;
  std::vector<QPDFObjGen> mistyped_nodes;
  // Every node, in the order met.
  std::vector<QPDFObjGen> nodes;
  // What was wrong first, for a reader of the tests.
  std::string damage;
};

// Tells a page the walk need not read: for `kid`, listed by `node`, that
// would be page `index` of the tree (counted from 0), the inherited
// attributes it has itself (PageTree::Page::own), where it is known to be a
// page whose /Parent is `node` and whose /Type is /Page; nothing where it
// must be read.
using KnownPage =
    std::function<std::optional<unsigned>(QPDFObjGen kid, QPDFObjGen node, std::size_t index)>;

// Is shown each page as the walk lists it, page `index` of the tree (counted
// from 0), and may take what it holds (its read object) out of it.
using SeenPage = std::function<void(PageTree::Page& page, std::size_t index)>;

// Walks the tree whose root the catalog's /Pages entry (`pages`) names, in
// the file `raw` reads.
// With `keep_pages`, each page it reads is kept in its entry (until `seen`
// takes it).
PageTree WalkPageTree(RawObjects& raw, const RawValue* pages, const KnownPage& known = nullptr,
                      bool keep_pages = false, const SeenPage& seen = nullptr);

// The catalog's /Pages entry of the file `raw` reads, through its trailer's
// /Root; null where there is none.
std::optional<RawValue> PagesEntry(RawObjects& raw);

}  // namespace dosu

#endif  // DOSU_PAGE_TREE_H
