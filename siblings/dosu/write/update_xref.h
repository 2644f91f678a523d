// The text of an incremental update's cross-reference section and of its
// object streams.
#ifndef DOSU_UPDATE_XREF_H
#define DOSU_UPDATE_XREF_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/Types.h>

namespace dosu {

// Where an object of the update is: at an offset of the file (with its
// generation), or the index-th object of an object stream of the update.
struct XrefEntry {
  bool in_stream = false;
  qpdf_offset_t where = 0;  // the offset, or the object stream's number
  int index = 0;            // the generation, or the index
};
using XrefEntries = std::map<int, XrefEntry>;  // by object number

// What the section says of the file besides its objects.
struct XrefTrailer {
  std::string entries;  // the trailer's entries carried over, as text
  int size = 0;         // /Size
  qpdf_offset_t prev = 0;
};

// A table section and its trailer, starting at `start`, through %%EOF.
// Every entry must be at an offset.
std::string XrefTable(const XrefEntries& entries, const XrefTrailer& trailer, qpdf_offset_t start);

// A cross-reference stream object numbered `number`, at `start`, through
// %%EOF; its own entry is added to `entries`. Compressed as qpdf writes
// them: Flate over rows of the PNG Up predictor.
std::string XrefStream(int number, XrefEntries& entries, XrefTrailer trailer, qpdf_offset_t start);

// The value of an object stream (its dictionary, then its data) that holds
// `objects` (number, value) in order, Flate-compressed, the compressed data
// passed through `stored` (its encryption, for an encrypted document).
std::string ObjectStream(const std::vector<std::pair<int, std::string>>& objects,
                         const std::function<std::string(const std::string&)>& stored = nullptr);

// `data` compressed with Flate.
std::string Deflate(const std::string& data);

}  // namespace dosu

#endif  // DOSU_UPDATE_XREF_H
