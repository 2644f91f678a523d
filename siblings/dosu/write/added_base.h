// An update on the added file's bytes: where the file added to a document
// is the larger (or the signed one), the merge is written as an update of
// that file instead of the document's, so that what a merge costs is what
// the smaller file adds. The result reads as the merge on the document's
// bytes does: the document's pages, then the added file's, and the
// document's catalog entries and /Info.
//
// The update holds the document's pages and everything they reach, copied
// from its bytes (raw_copy.h) under numbers above every number the added
// file uses or names; a new page tree root whose kids are those copies and
// then the added file's root, which the update writes again with /Parent
// naming the new root (so that what the old root passes down still reaches
// its own pages, and nothing of it reaches the copies); and a new catalog,
// the document's entries copied, naming the new root. The added file's
// objects are left where they are.
//
// Only a pair whose catalogs hold nothing for a merge to combine takes this
// way: no form, outline, names, page labels, structure, layers or marks in
// the document, none of them in the added file but a form the document
// lacks (which the merge would take over whole, and which a signed file
// has). Neither file may be encrypted, repaired or damaged in its page
// tree; the added file's chain must take an update. Any other pair is
// merged on the document's bytes.
#ifndef DOSU_ADDED_BASE_H
#define DOSU_ADDED_BASE_H

#include <memory>
#include <string>

#include <qpdf/QPDFObjGen.hh>

#include "dosu/write/raw_copy.h"
#include "dosu/write/update_base.h"

namespace dosu {

struct Document;
struct OpenedFile;

// Which file's bytes a merge builds on.
enum class BaseChoice {
  kAutomatic,  // a signed file's; else the larger's
  kDocument,   // the document's, wherever it can take an update
  kAdded,      // the added file's, wherever the pair allows it
};

struct AddedBase {
  UpdateBase base;  // the added file's
  // The document's pages, its catalog's entries and /Info, copied.
  std::unique_ptr<RawCopy> copy;
  int root = 0;     // the new page tree root
  int catalog = 0;  // the new catalog
  int next_number = 0;
  QPDFObjGen old_root;  // the added file's root
  std::string old_root_text;
  std::string catalog_text;
  std::string info;  // the new /Info's reference, or empty
  long long pages = 0;
};

// Whether a file is signed: its form says signatures exist, or its catalog
// has /Perms.
bool IsSigned(const OpenedFile& file) noexcept;

// The update on `added`'s bytes for its merge into the document, where
// `choice` and the pair allow one; null otherwise (the merge is made on
// the document's bytes). Throws std::bad_alloc only.
std::unique_ptr<AddedBase> PlanAddedBase(const Document& document, OpenedFile& added,
                                         BaseChoice choice);

// Writes the merge as an update of the added file's bytes to fd.
int WriteOnAdded(Document& document, int fd);

}  // namespace dosu

#endif  // DOSU_ADDED_BASE_H
