// What an incremental update of a document builds on: the document's bytes
// as they stand, and the cross-reference section that the update's own
// section points back to.
#ifndef DOSU_UPDATE_BASE_H
#define DOSU_UPDATE_BASE_H

#include <optional>
#include <string>

#include <qpdf/Types.h>
#include <qpdf/QPDF.hh>

namespace dosu {

struct UpdateBase {
  // The file's size, where the update begins.
  qpdf_offset_t size = 0;
  // The offset of the last cross-reference section (the file's last
  // startxref), which the update's /Prev names.
  qpdf_offset_t last_section = 0;
  // Whether that section is a cross-reference stream; the update's section
  // is of the same kind.
  bool stream = false;
  // The sections the chain of /Prev holds, the last one included.
  int sections = 0;
  // The first object number that the document does not use.
  int first_free = 1;
  // Whether the file's bytes end with an end of line.
  bool ends_with_eol = false;
};

// The most sections a file may carry and still take another update; a file
// with more is written whole, so that chains stay short for readers.
constexpr int kMaxSections = 16;

// The base for an update of `pdf`, read from the file at path, or nothing
// where the file cannot take one as it stands: it is encrypted, qpdf
// repaired it while opening (any warning), its last startxref is not in its
// last kilobyte, a section of the chain cannot be read, the chain loops or
// holds more than kMaxSections sections.
std::optional<UpdateBase> ReadUpdateBase(QPDF& pdf, const std::string& path);

}  // namespace dosu

#endif  // DOSU_UPDATE_BASE_H
