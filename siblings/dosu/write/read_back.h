// The merged file read back before it takes the document's place, as a
// reader meets it: fresh from its bytes, with DOSU's raw reader and its
// own walk of the page tree (raw_objects.h, page_tree.h), never with the
// QPDF that wrote it.
//
// It holds when the file's cross-reference chain reads from its last
// startxref; its page tree reads whole and sound (no loop, no entry naming
// nothing, no page twice, every /Count, /Type and /Parent right); and its
// pages are, in order, the document's pages, then every page of each file
// added, each the same page as in its own file: the same inherited
// attributes in effect (resources, media box, crop box, rotation, with the
// defaults a reader takes for a missing one), the same content streams (each
// stream's filters and stored data, decrypted where a file is encrypted), as
// many annotations, and every reference in those the same object throughout
// (one object of a file becoming one object of the merged file, present
// where it was present). This is an identity check, not a count.
//
// For an update the base's objects that the merged file places where the
// base did are its own bytes: their pages are taken as the base's walk read
// them, unread.
#ifndef DOSU_READ_BACK_H
#define DOSU_READ_BACK_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dosu/open/page_tree.h"
#include "dosu/open/raw_objects.h"

namespace dosu {

struct ReadBackInput {
  // What the merge put together, in order: the document, then each file
  // added, each read raw and walked as the merge read it.
  struct Source {
    RawObjects* raw;
    const PageTree* tree;
    // Objects of the file the merge has read already, by number: null where
    // it has not. A check that takes them compares against the bytes the
    // merge read, as it would against those it reads again.
    std::function<std::shared_ptr<const RawObjects::Object>(int number)> read;
  };
  std::vector<Source> sources;
  // For an update: the size of the bytes the merged file begins with, and
  // whose they are (the document's, or a file added, whose bytes the update
  // follows where that file is the larger): the base's objects the merged
  // file places where the base does are the base's own bytes, and the
  // references of the base's pages to its page tree stand.
  qpdf_offset_t base_size = 0;
  std::size_t base_source = 0;
};

// Whether the file at path reads back as the merge of `input` (above). Any
// failure to read counts against it; `why`, where given, is told what
// failed first.
bool ReadBack(const std::string& path, const ReadBackInput& input, std::string* why = nullptr);

}  // namespace dosu

#endif  // DOSU_READ_BACK_H
