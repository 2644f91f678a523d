// Copies of an added file's objects for an incremental update, taken from
// the file's bytes as they stand, with only their references renumbered.
//
// The bytes are read with qpdf's tokenizer, so that strings, comments and
// stream data are never taken for references, and every token is checked
// against the object qpdf holds now: a copy is made only where the bytes say
// exactly what qpdf read and the merge kept (the same items and keys, the
// same scalars, each reference standing for what the merge made of the object
// it names). An object the merge changed, one qpdf read otherwise than the
// bytes say (damage it repaired), or one the tokens cannot show (inside an
// object stream) gets no copy here; the caller writes it from qpdf's object.
#ifndef DOSU_OBJECT_BYTES_H
#define DOSU_OBJECT_BYTES_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace dosu {

class ObjectBytes {
 public:
  // The text of the reference that stands in the update for the file's
  // reference to `original`, where `now`, the item qpdf holds in its place,
  // is what the merge made of that object ("12 0 R", or "null" for an object
  // the update leaves out); nothing where it is not.
  using ReferenceText =
      std::function<std::optional<std::string>(QPDFObjGen original, QPDFObjectHandle now)>;

  // `input`: the file; `header`: where its header starts, from which the
  // file's offsets count, as qpdf reads them.
  ObjectBytes(std::shared_ptr<InputSource> input, qpdf_offset_t header, ReferenceText reference);

  struct Copy {
    // The object's value: for a stream, its dictionary.
    std::string text;
    // For a stream: where its data starts in the input, and its length.
    bool stream = false;
    qpdf_offset_t data = 0;
    std::size_t length = 0;
  };

  // The copy of the object `original`, which the file's cross-reference
  // data puts at `offset`, if its bytes hold what `now` holds; nothing
  // otherwise.
  std::optional<Copy> Take(QPDFObjGen original, qpdf_offset_t offset, QPDFObjectHandle now);

  // Writes `length` bytes of the input from `at` to out.
  void Data(qpdf_offset_t at, std::size_t length, Pipeline& out);

 private:
  struct Token {
    QPDFTokenizer::Token token;
    qpdf_offset_t start, end;
  };
  struct Replacement {
    qpdf_offset_t start, end;
    std::string text;
  };

  // The token `k` places ahead, read as need be; tokens are read as they
  // are matched, so that an object that differs is given up where it does.
  const Token& Peek(std::size_t k);
  // The next token, taken.
  Token Pop();
  bool Match(QPDFObjectHandle expected, int depth);
  bool MatchScalar(const QPDFTokenizer::Token& token, QPDFObjectHandle expected);
  std::optional<qpdf_offset_t> DataStart(qpdf_offset_t after_keyword);
  bool EndstreamAt(qpdf_offset_t at);
  std::string Bytes(qpdf_offset_t from, qpdf_offset_t to);

  std::shared_ptr<InputSource> input_;
  qpdf_offset_t header_;
  ReferenceText reference_;
  QPDFTokenizer tokenizer_;
  std::vector<Token> ahead_;
  std::size_t next_ = 0;                  // the first of ahead_ not yet taken
  std::size_t taken_ = 0;                 // tokens of the object so far
  qpdf_offset_t first_ = -1, last_ = -1;  // where its value starts and ends
  std::vector<Replacement> replacements_;
};

}  // namespace dosu

#endif  // DOSU_OBJECT_BYTES_H
