// One PDF value read from its tokens (raw_lexer.h): what DOSU's raw reader
// gives of the objects it reads without qpdf (page-tree nodes and pages,
// trailers, a merged file read back). A small tree of its own, not qpdf's
// objects: those cost a parse and a copy into qpdf's cache for every value,
// and a merged file read back must be read apart from the QPDF that made it.
#ifndef DOSU_RAW_VALUE_H
#define DOSU_RAW_VALUE_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dosu/open/raw_lexer.h"

namespace dosu {

struct RawValue {
  enum Kind : unsigned char {
    kNull,
    kBool,
    kInteger,
    kReal,
    kName,
    kString,
    kArray,
    kDictionary,
    kReference,
  };
  Kind kind = kNull;
  // A name (decoded, with its "/"), a string's bytes, a number's digits as
  // written, "true" or "false".
  std::string text;
  long long integer = 0;  // an integer's value, a reference's number
  int generation = 0;     // a reference's generation
  std::vector<RawValue> items;
  std::vector<std::pair<std::string, RawValue>> entries;  // keys decoded, in file order

  bool IsName(std::string_view name) const { return kind == kName && text == name; }
  // The entry at `key` of a dictionary; null where there is none (a key
  // given null is no key, as PDF has it).
  const RawValue* Get(std::string_view key) const;
  // Whether a dictionary, or one nested in it, repeats a key: readers
  // differ on which one counts.
  bool ambiguous = false;
};

// The bounds a parse keeps to: the nesting qpdf parses (deeper, qpdf drops
// the rest with a warning), and a number of values beyond which an object is
// left to qpdf.
constexpr int kMaxRawDepth = 500;
constexpr std::size_t kMaxRawValues = std::size_t{1} << 20;

// Parses the value at the lexer's position, references ("n g R") included;
// nothing where the tokens are no whole value within the bounds. Strings are
// passed through `decrypt` where it is set. An `item` is read as an item of
// a container is: "n g R" at its top a reference.
std::optional<RawValue> ParseRawValue(
    RawLexer& lexer, const std::function<std::string(std::string)>* decrypt = nullptr,
    bool item = false);

// The entries of a dictionary's text, read without building its values:
// each key (decoded) and where its value's tokens lie in the text. Reading
// checks every token below the entries as ParseRawValue would (the nesting,
// each key a name, references whole), so a dictionary read here parses.
class RawDictionary {
 public:
  struct Entry {
    std::string key;
    std::size_t begin = 0, end = 0;  // the value's bytes in the text
    bool null = false;               // a value of null is no entry
  };
  // Reads the dictionary whose "<<" is the lexer's next token; false where
  // the tokens make no whole dictionary within the bounds.
  bool Read(RawLexer& lexer);
  // Counts the entries' places from `start` of the lexer's bytes on.
  void Shift(std::size_t start);
  // The last entry of `key`, as qpdf reads a key given twice; null where
  // there is none or its value is null.
  const Entry* Find(std::string_view key) const;
  const std::vector<Entry>& entries() const { return entries_; }
  // Whether a key is given twice at this level.
  bool repeated() const { return repeated_; }

 private:
  std::vector<Entry> entries_;
  bool repeated_ = false;
};

// A value as canonical text, for comparing two values: names and strings
// decoded and written one way, dictionary keys sorted, numbers as written
// (an integer and a real of the same value stay apart), each reference
// through `reference` ("12 0 R", or whatever the caller stands in for it).
std::string CanonicalText(const RawValue& value,
                          const std::function<std::string(const RawValue&)>& reference);

}  // namespace dosu

#endif  // DOSU_RAW_VALUE_H
