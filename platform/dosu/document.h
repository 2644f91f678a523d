// The state behind a DOSU handle, and the three steps the C functions are
// made of. Each step reports a DOSU result code; none lets an exception out.
#ifndef DOSU_DOCUMENT_H
#define DOSU_DOCUMENT_H

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>

#include "dosu/background_task.h"
#include "dosu/page_kinds.h"
#include "dosu/update_base.h"

namespace dosu {

struct Document {
  // The resolved path the document was opened from, and its permissions,
  // owner and group, which the written file keeps.
  std::string path;
  mode_t permissions = 0;
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  std::unique_ptr<QPDF> pdf;
  // The highest version among the document and the files added to it, which
  // the written file declares.
  PDFVersion version;
  bool changed = false;
  // Whether qpdf has warned about the document: it repaired what it read.
  bool repaired = false;
  // Whether a file added to the document keeps objects in object streams.
  bool added_object_streams = false;
  // What the merges did to the document: the objects it had that they
  // changed, and the first number of an object they made (0: none yet).
  // Every object numbered from there on is new.
  std::set<QPDFObjGen> changed_objects;
  int first_new_object = 0;
  // Reads the document's objects after it is opened; finished before the
  // document is used again. (Declared after pdf, so ended before it goes.)
  BackgroundTask reader;
  // Frees an added file's QPDF. The files themselves stay open: the
  // document's copied streams hold them until it is freed.
  BackgroundTask releaser;
  // The last file added, kept until the document has been written: freed
  // during the write, it would slow the write down (both take the
  // allocator's lock); after it, it is freed right after the document.
  std::unique_ptr<QPDF> last_added;

  // Set while the document is to be written as an incremental update: the
  // file's bytes stay as they are, and only the objects the merge changed
  // or made follow them (write_update.cc). Unset, the document is written
  // whole.
  std::optional<UpdateBase> update;
  // For the update: the number the next new object gets; the file added,
  // whose streams the update writes, and the numbers of its objects.
  int next_number = 0;
  std::unique_ptr<QPDF> added;
  std::map<QPDFObjGen, int> added_numbers;
  // Whether qpdf warned about the file added: it repaired what it read, so
  // that its bytes may not say what qpdf holds.
  bool added_repaired = false;
  // Tells the document's pages from its bytes, for the update's merge.
  std::unique_ptr<PageKinds> page_kinds;
  // The version the document declared when opened.
  PDFVersion opened_version;
  // The files added, in order: a document that turns out unable to take
  // the update is merged again from them and written whole.
  std::vector<std::string> added_paths;
};

// Opens the PDF at path read-only, with warnings kept from the console, and
// with `read_pages` reads its page tree. On success *pdf holds it.
// *warned tells whether qpdf warned while reading it (it repaired damage).
int OpenPdf(const std::string& path, std::unique_ptr<QPDF>* pdf, bool* warned = nullptr,
            bool read_pages = true);

// Reads the page tree of *pdf, opened from path without it; *warned is set
// where qpdf warned. *pdf may be read again from the file, where a page
// the cross-reference data lacks may be found.
int ReadPageTree(const std::string& path, std::unique_ptr<QPDF>* pdf, bool* warned);

// The version pdf declares, the later of its header's and its catalog's
// /Version; none (0.0) where neither can be read as numbers: the version
// only sets the least one the written file declares.
PDFVersion DeclaredVersion(QPDF& pdf) noexcept;

// Whether pdf keeps objects in object streams.
bool UsesObjectStreams(QPDF& pdf) noexcept;

// Whether the file just written at path opens as a PDF: qpdf writes some
// damaged documents (an encryption key length that is no whole number of
// bytes, say) into files it cannot open again.
bool OpensAgain(const std::string& path) noexcept;

// Reads and parses every object of pdf, until `stop` turns true, so that
// later steps find them in memory. Damage is left for those to meet.
void ReadAllObjects(QPDF& pdf, const std::atomic<bool>& stop) noexcept;

// Appends every page of `from` to the document, with what the document
// keeps of `from` besides them (merge.h). On failure the document is as it
// was.
int AppendPages(Document& document, QPDF& from);

// Adds the PDF at path to the document (DOSU_addPDF, once the document is
// ready to be read).
int AddFile(Document& document, const std::string& path);

// Gives up the incremental update: the document is opened again from its
// file and every file added so far is merged into it again, for a write of
// the whole document. On failure the document is as it was.
int MergeWhole(Document& document);

// Writes the update of the document (its file's bytes, then the merge's
// objects) to fd.
int WriteUpdate(Document& document, int fd);

// Writes the document to a new file beside its path, releases every input,
// and renames the new file over the path.
int WriteBack(Document& document);

// The code for the exception in flight, one thrown by qpdf while reading a
// file: called inside a catch block, which it rethrows to tell.
int CodeForCurrentException();

}  // namespace dosu

#endif  // DOSU_DOCUMENT_H
