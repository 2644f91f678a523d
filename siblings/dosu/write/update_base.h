// What an incremental update of a document builds on: the bytes of a base
// file as they stand, and the cross-reference section that the update's own
// section points back to.
#ifndef DOSU_UPDATE_BASE_H
#define DOSU_UPDATE_BASE_H

#include <optional>
#include <string>

#include <qpdf/Types.h>
#include <qpdf/QPDF.hh>

#include "dosu/open/raw_objects.h"

namespace dosu {

struct UpdateBase {
  // The file whose bytes the update follows.
  std::string path;
  // Its size, padding past its last %%EOF included: where the update begins.
  qpdf_offset_t size = 0;
  // Where its header starts: the offsets of its sections, and of the
  // update's, count from there, as readers read a file with bytes before
  // its header.
  qpdf_offset_t header = 0;
  // The offset of the last cross-reference section (the last startxref),
  // which the update's /Prev names.
  qpdf_offset_t last_section = 0;
  // Whether that section is a cross-reference stream; the update's section
  // is of the same kind.
  bool stream = false;
  // The sections the chain of /Prev holds, the last one included.
  int sections = 0;
  // The first object number above every number the file defines, lists in
  // a cross-reference section or refers to anywhere (its trailers, its
  // objects, its object streams): the update's new objects take numbers
  // from here, so that none takes a number a reference of the file names.
  int first_free = 1;
  // Whether the file's bytes end with an end of line.
  bool ends_with_eol = false;
};

// The most sections a file may carry and still take another update; a file
// with more is written whole, so that chains stay short for readers.
constexpr int kMaxSections = 16;

// The base for an update of the document `pdf`, whose file at path `raw`
// reads and whose content ends at `content_end`; nothing where the file
// cannot take one as it stands: qpdf repaired it while opening (any
// warning), its encryption is one DOSU cannot apply, its chain of sections
// cannot be read from its last startxref (in the last 1054 bytes of its
// content), loops or holds more than kMaxSections sections, or its numbers
// reach 2^30.
std::optional<UpdateBase> ReadUpdateBase(QPDF& pdf, RawObjects& raw, const std::string& path,
                                         qpdf_offset_t content_end);

}  // namespace dosu

#endif  // DOSU_UPDATE_BASE_H
