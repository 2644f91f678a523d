// Bounds on what a merge inflates. qpdf 11.3 decodes an object stream or a
// cross-reference stream whole into memory, with no limit of its own: a
// 4 MiB file whose object stream inflates to 4 GiB took 8 GiB. So before
// qpdf decodes any such stream, DOSU decodes it once through qpdf's own
// filters into a counter that stops at a bound, and refuses the file where a
// stream or the document's streams together would pass it. Every decode of
// DOSU's own (the object streams its raw reader opens) goes through the same
// bounded decode.
#ifndef DOSU_DECODE_LIMITS_H
#define DOSU_DECODE_LIMITS_H

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace dosu {

// The most one decoded stream may hold: 64 MiB, far above any object stream
// or cross-reference stream a writer makes (qpdf puts 100 objects in one).
constexpr std::size_t kMaxDecodedStream = std::size_t{64} << 20;

// What all the streams of one document that are decoded whole may hold
// together: 256 MiB, and 16 times the file's size beyond that, so that no
// compression ratio, only a file's size, can raise it.
class DecodeBudget {
 public:
  explicit DecodeBudget(long long file_size);
  // Takes `bytes` from the budget; false, taking nothing, where it has not
  // that much left.
  bool Take(std::size_t bytes);
  std::size_t left() const { return left_; }

 private:
  std::size_t left_;
};

// `stream`'s data, decoded as qpdf decodes an object stream (every filter
// but the lossy ones), if it decodes cleanly to at most `limit` bytes;
// nothing otherwise. With `keep` false only the size is found (the returned
// string is empty). Memory stays within qpdf's filter buffers and `limit`.
// `*over` is set where the data ran past the limit.
std::optional<std::string> DecodeBounded(QPDFObjectHandle stream, std::size_t limit,
                                         std::size_t* size, bool keep = true, bool* over = nullptr);

// The same for a stream that no QPDF holds: `dictionary` as PDF text, its
// data as stored. (The dictionary's references resolve to nothing.)
std::optional<std::string> DecodeBounded(const std::string& dictionary, const std::string& data,
                                         std::size_t limit, bool* over = nullptr);

// Whether every cross-reference stream of the chain that qpdf will follow in
// the file (from its last startxref, through /Prev and /XRefStm) decodes
// within the bounds. False where one does not; true also where the chain
// cannot be followed, which qpdf then rebuilds without any such stream.
class FileInput;
bool CrossReferenceStreamsFit(FileInput& input, DecodeBudget& budget);

// Whether every object stream that `pdf`'s cross-reference data names
// decodes within the bounds.
// `table` is qpdf's cross-reference table of pdf, where the caller has it.
bool ObjectStreamsFit(QPDF& pdf, DecodeBudget& budget,
                      const std::map<QPDFObjGen, QPDFXRefEntry>* table = nullptr);

}  // namespace dosu

#endif  // DOSU_DECODE_LIMITS_H
