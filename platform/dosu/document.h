// The state behind a DOSU handle, and the three steps the C functions are
// made of. Each step reports a DOSU result code; none lets an exception out.
#ifndef DOSU_DOCUMENT_H
#define DOSU_DOCUMENT_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

namespace dosu {

struct Document {
  // The resolved path the document was opened from, and its permissions.
  std::string path;
  mode_t permissions = 0;
  std::unique_ptr<QPDF> pdf;
  // Files whose pages were added. Stream data is copied from them while the
  // document is written, so they stay open until then.
  std::vector<std::unique_ptr<QPDF>> added;
  bool changed = false;
};

// Opens the PDF at path read-only, with warnings kept from the console, and
// reads its page tree. On success *pdf holds it.
int OpenPdf(const std::string& path, std::unique_ptr<QPDF>* pdf);

// Appends every page of `from` to the document. On success the document
// keeps `from`; on failure the document is as it was.
int AppendPages(Document& document, std::unique_ptr<QPDF> from);

// Writes the document to a new file beside its path, releases every input,
// and renames the new file over the path.
int WriteBack(Document& document);

// The code for an exception thrown by qpdf while reading a file.
int ReadErrorCode();

}  // namespace dosu

#endif  // DOSU_DOCUMENT_H
