// The state behind a DOSU handle, and the three steps the C functions are
// made of. Each step reports a DOSU result code; none lets an exception out.
#ifndef DOSU_DOCUMENT_H
#define DOSU_DOCUMENT_H

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>

#include "dosu/background.h"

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
  // Whether a file added to the document keeps objects in object streams.
  bool added_object_streams = false;
  // What the merges did to the document: the objects it had that they
  // changed, and the first number of an object they made (0: none yet).
  // Every object numbered from there on is new.
  std::set<QPDFObjGen> changed_objects;
  int first_new_object = 0;
  // Reads the document's objects after it is opened; finished before the
  // document is used again. (Declared after pdf, so ended before it goes.)
  Background reader;
  // Frees an added file's QPDF. The files themselves stay open: the
  // document's copied streams hold them until it is freed.
  Background releaser;
  // The last file added, kept until the document has been written: freed
  // during the write, it would slow the write down (both take the
  // allocator's lock); after it, it is freed right after the document.
  std::unique_ptr<QPDF> last_added;
};

// Opens the PDF at path read-only, with warnings kept from the console, and
// reads its page tree. On success *pdf holds it.
int OpenPdf(const std::string& path, std::unique_ptr<QPDF>* pdf);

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

// Writes the document to a new file beside its path, releases every input,
// and renames the new file over the path.
int WriteBack(Document& document);

// The code for an exception thrown by qpdf while reading a file.
int ReadErrorCode();

}  // namespace dosu

#endif  // DOSU_DOCUMENT_H
