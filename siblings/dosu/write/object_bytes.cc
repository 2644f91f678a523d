/*
 * Walks an object's raw tokens and the object qpdf holds side by side, and yields the original
 * bytes with new references spliced in. Take is the entry: it clears the per-object state,
 * compares a stream's length, then lets Match descend recursively and MatchScalar settle the
 * leaves. Match notes the byte range and new text of a reference in replacements_, which Take
 * applies only once the whole value has matched. Data passes on stream data separately, since a
 * copy holds just its position and length.
 */
#include "dosu/write/object_bytes.h"

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <utility>

namespace dosu {
namespace {

// Deeper than qpdf parses; a bound for the stack.
constexpr int kMaxDepth = 500;
// An object of more tokens is written from qpdf's object, which holds it
// already, rather than held twice.
constexpr std::size_t kMaxTokens = 1 << 20;

}  // namespace

std::optional<ObjectBytes::Copy> ObjectBytes::Take(QPDFObjGen original, QPDFObjectHandle now) {
  try {
    // Both belong to one object: ranges left from an earlier call, even a failed one, would be
    // spliced into this object's text.
    replacements_.clear();
    taken_ = 0;
    auto object = raw_.Get(original.getObj());
    const bool stream = now.isStream();
    if (!object || object->in_stream || object->generation != original.getGen() ||
        object->stream != stream)
      return std::nullopt;
    Copy copy;
    copy.stream = stream;
    if (stream) {
      // Where qpdf reads the data: /Length bytes, followed by "endstream".
      QPDFObjectHandle length = now.getDict().getKey("/Length");
      if (!object->length_known || object->length_recovered || !length.isInteger() ||
          length.getIntValue() < 0 ||
          static_cast<unsigned long long>(length.getIntValue()) != object->length)
        return std::nullopt;
      copy.data = object->data;
      copy.length = object->length;
    }
    RawLexer lexer(object->text);
    if (!Match(lexer, stream ? now.getDict() : now, 0)) return std::nullopt;
    // Tokens left after a complete value, as in "5 6" for an integer object, mean the bytes say
    // more than qpdf holds.
    if (lexer.Next().kind != RawToken::kEnd) return std::nullopt;

    const std::string& bytes = object->text;
    if (replacements_.empty()) {
      copy.text = bytes;
      return copy;
    }
    // Ranges are recorded as the references are met, so they are in order and one pass is enough.
    // For "[ 5 0 R 7 ]" with "12 0 R" as the new reference, the range is 2 to 7, and the result is
    // "[ 12 0 R 7 ]".
    copy.text.reserve(bytes.size());
    std::size_t done = 0;
    for (const Replacement& replacement : replacements_) {
      copy.text.append(bytes, done, replacement.start - done);
      copy.text += replacement.text;
      done = replacement.end;
    }
    copy.text.append(bytes, done, std::string::npos);
    return copy;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is a std::exception too: without this clause, running out of memory would
    // pass for an object that merely has no copy.
    throw;
  } catch (const std::exception&) {
    // Bytes that cannot be read as they stand are written from qpdf's object.
    return std::nullopt;
  }
}

bool ObjectBytes::Match(RawLexer& lexer, QPDFObjectHandle expected, int depth) {
  if (depth > kMaxDepth || ++taken_ >= kMaxTokens) return false;
  const RawToken next = lexer.Peek(0);
  switch (next.kind) {
    case RawToken::kEnd:
    case RawToken::kBad:
      return false;
    case RawToken::kArrayOpen: {
      if ((depth > 0 && expected.isIndirect()) || !expected.isArray()) return false;
      lexer.Next();
      const int items = expected.getArrayNItems();
      int item = 0;
      for (; lexer.Peek(0).kind != RawToken::kArrayClose; ++item) {
        // The bound is tested before getArrayItem, so that extra items in the bytes fail here;
        // missing ones fail at the final count.
        if (item >= items || !Match(lexer, expected.getArrayItem(item), depth + 1)) return false;
      }
      lexer.Next();  // "]"
      return item == items;
    }
    case RawToken::kDictOpen: {
      if ((depth > 0 && expected.isIndirect()) || !expected.isDictionary()) return false;
      lexer.Next();
      std::vector<std::string> keys;
      std::size_t present = 0;
      while (lexer.Peek(0).kind != RawToken::kDictClose) {
        const RawToken key = lexer.Next();
        if (key.kind != RawToken::kName) return false;
        const std::string name = RawLexer::Name(lexer.Text(key));
        // A repeated key is read one way by qpdf and maybe another by
        // other readers: written as qpdf read it.
        if (std::find(keys.begin(), keys.end(), name) != keys.end()) return false;
        keys.push_back(name);
        QPDFObjectHandle value = expected.getKey(name);
        if (!Match(lexer, value, depth + 1)) return false;
        // getKeys leaves out keys whose value is null, so they are not counted here either: "<< /A
        // 1 /B null >>" gives 1 on both sides. A key that only qpdf's object has makes the counts
        // differ.
        if (!value.isNull()) ++present;
      }
      lexer.Next();  // ">>"
      return present == expected.getKeys().size();
    }
    case RawToken::kInteger:
      if (depth > 0 && lexer.Peek(1).kind == RawToken::kInteger) {
        // Perhaps a reference, as qpdf's parser reads one inside an array or
        // a dictionary: "n g R".
        const RawToken number = lexer.Next(), generation = lexer.Next();
        const RawToken r = lexer.Peek(0);
        if (!lexer.IsKeyword(r, "R")) {
          // Two integers: the first matched here, the second left next.
          if (!MatchScalar(lexer, number, expected)) return false;
          // Going back lets the second integer open a reference of its own: in "[ 7 5 0 R ]", 7 is
          // matched alone and the next call reads "5 0 R".
          lexer.Seek(generation.start);
          return true;
        }
        lexer.Next();
        const auto n = RawLexer::Integer(lexer.Text(number));
        const auto g = RawLexer::Integer(lexer.Text(generation));
        if (!n || !g || *n <= 0 || *n > INT_MAX || *g < 0 || *g > INT_MAX) return false;
        auto text = reference_(QPDFObjGen(static_cast<int>(*n), static_cast<int>(*g)), expected);
        if (!text) return false;
        replacements_.push_back({number.start, r.end, std::move(*text)});
        return true;
      }
      break;
    default:
      break;
  }
  // The bytes hold a direct value where qpdf's object now has a reference, so they no longer say
  // the same.
  if (depth > 0 && expected.isIndirect()) return false;
  return MatchScalar(lexer, lexer.Next(), expected);
}

bool ObjectBytes::MatchScalar(RawLexer& lexer, const RawToken& token, QPDFObjectHandle expected) {
  const std::string_view text = lexer.Text(token);
  switch (token.kind) {
    case RawToken::kInteger:
      return expected.isInteger() && RawLexer::Integer(text) == expected.getIntValue();
    case RawToken::kReal:
      // Reals are compared by their spelling, so "1.50" does not match "1.5".
      return expected.isReal() && expected.getRealValue() == text;
    case RawToken::kName:
      return expected.isName() && expected.getName() == RawLexer::Name(text);
    case RawToken::kString:
    case RawToken::kHexString:
      return expected.isString() && expected.getStringValue() == RawLexer::String(token, text);
    case RawToken::kKeyword:
      if (text == "true" || text == "false")
        return expected.isBool() && expected.getBoolValue() == (text == "true");
      if (text == "null") return expected.isNull();
      return false;
    default:
      // Braces and words qpdf reads with a warning, as something else.
      return false;
  }
}

// Advances by what was really read, so a short piece is no error; an empty one must throw, or the
// loop would never end. 150000 bytes ask for pieces of 65536, 65536 and 18928.
void ObjectBytes::Data(qpdf_offset_t at, std::size_t length, Pipeline& out) {
  constexpr std::size_t kPiece = 1 << 16;
  std::string scratch;
  while (length > 0) {
    const std::string_view piece = raw_.input().Bytes(at, std::min(length, kPiece), scratch);
    if (piece.empty()) throw std::runtime_error("stream copy: the file ended early");
    out.write(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    at += static_cast<qpdf_offset_t>(piece.size());
    length -= piece.size();
  }
}

}  // namespace dosu
