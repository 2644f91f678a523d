// The state behind a DOSU handle, and the steps the C functions are made of.
// Each step reports a DOSU result code; none lets an exception out.
//
// A document is written one of two ways, each a type of its own: whole
// (WholeWrite: qpdf has read every object, and QPDFWriter writes the merged
// document as a new file) or as an incremental update (UpdateWrite: the
// bytes of a base file as they stand, then the objects the merge changed or
// made). Document::way holds the one in use; giving up the update for the
// whole write (MergeWhole) replaces it, and nothing else says which way the
// document goes.
#ifndef DOSU_DOCUMENT_H
#define DOSU_DOCUMENT_H

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>

#include "dosu/open/crypt.h"
#include "dosu/open/page_tree.h"
#include "dosu/open/raw_objects.h"
#include "dosu/write/added_base.h"
#include "dosu/write/raw_copy.h"
#include "dosu/write/update_base.h"

namespace dosu {

// A file as DOSU reads it: qpdf's reading, the same file read raw, and its
// page tree walked from its bytes.
struct OpenedFile {
  std::string path;
  std::unique_ptr<QPDF> pdf;
  std::unique_ptr<RawObjects> raw;
  PageTree tree;
  // Whether qpdf warned while reading it: it repaired what it read.
  bool repaired = false;
  // Where its bytes end for a reader: before padding past its last %%EOF.
  qpdf_offset_t content_end = 0;
};

// Written whole: the merge's copies are objects of the document's QPDF, and
// QPDFWriter writes every object the document reaches.
struct WholeWrite {
  // Whether a file added to the document keeps objects in object streams.
  bool added_object_streams = false;
  // The files added: their streams are read again as the document is
  // written. Freed after the write, beside the document: freed during it,
  // they would slow it down (both take the allocator's lock).
  std::vector<std::unique_ptr<QPDF>> added;
};

// Written as an incremental update of `base`: the merge numbers its new
// objects from next_number on, and copies of the added file's objects refer
// to its streams, which the update writes from the added file. The base is
// the document's own file, or the added file's, where on_added says so.
struct UpdateWrite {
  UpdateBase base;
  int next_number = 0;
  // The one file added, and the numbers the update gives its objects.
  std::unique_ptr<QPDF> added;
  std::map<QPDFObjGen, int> added_numbers;
  // Whether qpdf warned about the file added: it repaired what it read, so
  // that its bytes may not say what qpdf holds.
  bool added_repaired = false;
  // The document's encryption, which every string and stream of the update
  // takes; null for a document in the clear.
  std::unique_ptr<Crypt> crypt;
  // Where the added file's pages are copied from its bytes, the copies.
  std::unique_ptr<RawCopy> raw_copy;
  // Where the update is written on the added file's bytes instead, what it
  // writes (added_base.h); base, added and raw_copy then go unused.
  std::unique_ptr<AddedBase> on_added;
};

struct Document {
  // The resolved path the document was opened from, and its permissions,
  // owner and group, which the written file keeps.
  std::string path;
  mode_t permissions = 0;
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  OpenedFile file;
  // The document's page tree as the merges so far left it, which the next
  // merge builds on (file.tree is the tree its bytes hold).
  PageTree tree;
  // The highest version among the document and the files added to it, which
  // the written file declares; and the version the document declared.
  PDFVersion version;
  PDFVersion opened_version;
  bool changed = false;
  // What the merges did to the document: the objects it had that they
  // changed, and the first number of an object they made (0: none yet).
  // Every object numbered from there on is new.
  std::set<QPDFObjGen> changed_objects;
  int first_new_object = 0;
  // The files added, in order, with their page trees: a document merged
  // again whole is merged from them, and the merged file is read back
  // against them.
  std::vector<OpenedFile> added_files;
  std::variant<UpdateWrite, WholeWrite> way;
  // Which file's bytes an update builds on (DOSU_open's mode).
  BaseChoice base_choice = BaseChoice::kAutomatic;
  bool update() const { return std::holds_alternative<UpdateWrite>(way); }
};

// Opens the PDF at path read-only, with warnings kept from the console, its
// decoded streams within the bounds (decode_limits.h), into file: qpdf's
// reading, the raw reader and the page tree, with `keep_pages` the pages
// as read (for a file added, which the read back compares). The tree may
// have failed (file->tree.failure); the caller tells whether that fails the
// open.
int OpenPdf(const std::string& path, OpenedFile* file, bool keep_pages = false);

// The version pdf declares, the later of its header's and its catalog's
// /Version; none (0.0) where neither can be read as numbers: the version
// only sets the least one the written file declares.
PDFVersion DeclaredVersion(QPDF& pdf) noexcept;

// Whether pdf keeps objects in object streams.
bool UsesObjectStreams(QPDF& pdf) noexcept;

// Reads and parses every object of pdf, until `stop` turns true, so that
// later steps find them in memory. Damage is left for those to meet.
void ReadAllObjects(QPDF& pdf, const std::atomic<bool>& stop) noexcept;

// Opens the document at `document.path` into it, to be written the way its
// file allows.
int OpenDocument(Document& document);

// Adds the PDF at path to the document (DOSU_addPDF, once the document is
// ready to be read).
int AddFile(Document& document, const std::string& path);

// Gives up the incremental update: the document is opened again from its
// file and every file added so far is merged into it again, for a write of
// the whole document. On failure the document is as it was.
int MergeWhole(Document& document);

// Writes the update of the document (its file's bytes, then the merge's
// objects) to fd; kNothingToUpdate, writing no section, where the merge
// changed no object (a file of no pages added): the document stays as it is.
constexpr int kNothingToUpdate = 2;
int WriteUpdate(Document& document, int fd);

// Copies the first `size` bytes of the file at path to fd.
bool CopyFileBytes(const std::string& path, qpdf_offset_t size, int fd);

// Writes the whole document to fd.
int WriteWhole(Document& document, int fd);

// Writes the document to a new file beside its path, reads it back against
// the merge (read_back.h), releases every input, and renames the new file
// over the path.
int WriteBack(Document& document);

// The code for the exception in flight, one thrown by qpdf while reading a
// file: called inside a catch block, which it rethrows to tell.
int CodeForCurrentException();

}  // namespace dosu

#endif  // DOSU_DOCUMENT_H
