// Copies of an added file's objects for an incremental update, taken from
// the file's bytes as they stand, with only their references renumbered.
//
// The bytes are read by DOSU's raw reader (raw_objects.h), so that strings,
// comments and stream data are never taken for references, and every token
// is checked against the object qpdf holds now: a copy is made only where
// the bytes say exactly what qpdf read and the merge kept (the same items
// and keys, the same scalars, each reference standing for what the merge
// made of the object it names). An object the merge changed, one qpdf read
// otherwise than the bytes say (damage it repaired), or one the tokens cannot
// show (inside an object stream) gets no copy here; the caller writes it
// from qpdf's object.
#ifndef DOSU_OBJECT_BYTES_H
#define DOSU_OBJECT_BYTES_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "dosu/open/raw_lexer.h"
#include "dosu/open/raw_objects.h"

namespace dosu {

class ObjectBytes {
 public:
  // The text of the reference that stands in the update for the file's
  // reference to `original`, where `now`, the item qpdf holds in its place,
  // is what the merge made of that object ("12 0 R", or "null" for an object
  // the update leaves out); nothing where it is not.
  using ReferenceText =
      std::function<std::optional<std::string>(QPDFObjGen original, QPDFObjectHandle now)>;

  // `raw` reads the file the objects come from.
  ObjectBytes(RawObjects& raw, ReferenceText reference)
      : raw_(raw), reference_(std::move(reference)) {}

  struct Copy {
    // The object's value: for a stream, its dictionary.
    std::string text;
    // For a stream: where its data starts in the file, and its length.
    bool stream = false;
    qpdf_offset_t data = 0;
    std::size_t length = 0;
  };

  // The copy of the object `original` of the file, if its bytes hold what
  // `now` holds; nothing otherwise.
  std::optional<Copy> Take(QPDFObjGen original, QPDFObjectHandle now);

  // Writes `length` bytes of the file from `at` to out, in pieces.
  void Data(qpdf_offset_t at, std::size_t length, Pipeline& out);

 private:
  struct Replacement {
    std::size_t start, end;
    std::string text;
  };

  bool Match(RawLexer& lexer, QPDFObjectHandle expected, int depth);
  bool MatchScalar(RawLexer& lexer, const RawToken& token, QPDFObjectHandle expected);

  RawObjects& raw_;
  ReferenceText reference_;
  std::size_t taken_ = 0;  // tokens of the object so far
  std::vector<Replacement> replacements_;
};

}  // namespace dosu

#endif  // DOSU_OBJECT_BYTES_H
