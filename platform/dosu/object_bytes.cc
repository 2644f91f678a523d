/*
 * Walks an object's tokens in the file side by side with the value qpdf holds, and yields the
 * file's own text when the two agree. Take resets the state, seeks to the object and drives the
 * recursive Match, which draws tokens through Peek and Pop and notes the value's bounds and the
 * references to rewrite. Only after the closing keyword has matched are the bytes read again and
 * the new references spliced in. All reads share one input position, so Take and Data must not
 * overlap on the same input.
 */
#include "dosu/object_bytes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

// The whole text must be one number: "12a", empty text and a value out of range all give nothing,
// while "007" gives 7.
std::optional<long long> IntegerValue(const std::string& text) {
  // strtoll sets errno on overflow but never clears it, so an older error would otherwise be taken
  // for this call's.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

ObjectBytes::ObjectBytes(std::shared_ptr<InputSource> input, qpdf_offset_t header,
                         ReferenceText reference)
    : input_(std::move(input)), header_(header), reference_(std::move(reference)) {}

// The reference points into ahead_, so it holds only until the next Peek that reads or the next
// Pop.
const ObjectBytes::Token& ObjectBytes::Peek(std::size_t k) {
  k += next_;
  while (ahead_.size() <= k) {
    // Reading goes on from wherever the input stands, so nothing else may move it between the
    // tokens of one object.
    QPDFTokenizer::Token token = tokenizer_.readToken(input_, "object copy", true);
    ahead_.push_back({std::move(token), input_->getLastOffset(), input_->tell()});
  }
  return ahead_[k];
}

ObjectBytes::Token ObjectBytes::Pop() {
  Peek(0);
  Token token = std::move(ahead_[next_]);
  // Taken tokens keep their slots until the look ahead runs dry. In an array of plain integers
  // that is at the closing bracket, since each integer looks past itself.
  if (++next_ == ahead_.size()) {
    ahead_.clear();
    next_ = 0;
  }
  ++taken_;
  return token;
}

std::optional<ObjectBytes::Copy> ObjectBytes::Take(QPDFObjGen original, qpdf_offset_t offset,
                                                   QPDFObjectHandle now) {
  try {
    ahead_.clear();
    next_ = 0;
    replacements_.clear();
    taken_ = 0;
    first_ = last_ = -1;
    // Offsets count from the header: with the header at 100, offset 15 is read at 115.
    input_->seek(header_ + offset, SEEK_SET);
    // The object's own line: "n g obj".
    const Token number = Pop(), generation = Pop(), keyword = Pop();
    if (!number.token.isInteger() || !generation.token.isInteger() ||
        !keyword.token.isWord("obj") ||
        IntegerValue(number.token.getValue()) != original.getObj() ||
        IntegerValue(generation.token.getValue()) != original.getGen())
      return std::nullopt;
    const bool stream = now.isStream();
    if (!Match(stream ? now.getDict() : now, 0)) return std::nullopt;
    const Token after = Pop();
    if (!(stream ? after.token.isWord("stream") : after.token.isWord("endobj")))
      return std::nullopt;

    Copy copy;
    copy.stream = stream;
    if (stream) {
      // Where qpdf reads the data: after the keyword and its end of line,
      // /Length bytes, followed by "endstream".
      QPDFObjectHandle length = now.getDict().getKey("/Length");
      // A negative length would turn into a huge one in the cast to size_t below.
      if (!length.isInteger() || length.getIntValue() < 0) return std::nullopt;
      auto data = DataStart(after.end);
      if (!data) return std::nullopt;
      copy.data = *data;
      copy.length = static_cast<std::size_t>(length.getIntValue());
      if (!EndstreamAt(copy.data + static_cast<qpdf_offset_t>(copy.length))) return std::nullopt;
    }

    std::string bytes = Bytes(first_, last_);
    if (replacements_.empty()) {
      copy.text = std::move(bytes);
      return copy;
    }
    // Match adds replacements in reading order, so one pass forward is enough. For "[ 7 0 R 5 ]"
    // starting at 100, the reference spans 102 to 107: two bytes are copied, then "12 0 R", then
    // the rest from index 7, giving "[ 12 0 R 5 ]".
    copy.text.reserve(bytes.size());
    qpdf_offset_t done = first_;
    for (const Replacement& replacement : replacements_) {
      copy.text.append(bytes, static_cast<std::size_t>(done - first_),
                       static_cast<std::size_t>(replacement.start - done));
      copy.text += replacement.text;
      done = replacement.end;
    }
    copy.text.append(bytes, static_cast<std::size_t>(done - first_), std::string::npos);
    // Must come before the handler for std::exception, its base: running out of memory says
    // nothing about the bytes and goes on to the caller.
    return copy;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // Bytes that cannot be read as they stand are written from qpdf's object.
    return std::nullopt;
  }
}

// On success exactly one value has been taken and last_ is its end; on failure the tokens are left
// partway, and Take gives up. Depth 0 is the object's own value, where `expected` may itself be
// indirect; deeper down, an indirect item must appear in the bytes as a reference.
bool ObjectBytes::Match(QPDFObjectHandle expected, int depth) {
  if (depth > kMaxDepth || taken_ >= kMaxTokens) return false;
  const Token& next = Peek(0);
  const auto type = next.token.getType();
  if (type == QPDFTokenizer::tt_bad || type == QPDFTokenizer::tt_eof ||
      !next.token.getErrorMessage().empty())
    return false;
  if (first_ < 0) first_ = next.start;
  switch (type) {
    case QPDFTokenizer::tt_array_open: {
      if ((depth > 0 && expected.isIndirect()) || !expected.isArray()) return false;
      Pop();
      const int items = expected.getArrayNItems();
      int item = 0;
      for (; Peek(0).token.getType() != QPDFTokenizer::tt_array_close; ++item) {
        // Checked before getArrayItem, so surplus items in the bytes never index past the array. A
        // missing "]" ends here too, as Match refuses the end of the file.
        if (item >= items || !Match(expected.getArrayItem(item), depth + 1)) return false;
      }
      last_ = Pop().end;  // "]"
      return item == items;
    }
    case QPDFTokenizer::tt_dict_open: {
      if ((depth > 0 && expected.isIndirect()) || !expected.isDictionary()) return false;
      Pop();
      std::vector<std::string> keys;
      std::size_t present = 0;
      while (Peek(0).token.getType() != QPDFTokenizer::tt_dict_close) {
        const Token key = Pop();
        // A repeated key is read one way by qpdf and maybe another by
        // other readers: written as qpdf read it.
        if (key.token.getType() != QPDFTokenizer::tt_name || !key.token.getErrorMessage().empty() ||
            std::find(keys.begin(), keys.end(), key.token.getValue()) != keys.end())
          return false;
        keys.push_back(key.token.getValue());
        QPDFObjectHandle value = expected.getKey(key.token.getValue());
        if (!Match(value, depth + 1)) return false;
        if (!value.isNull()) ++present;
      }
      last_ = Pop().end;  // ">>"
      // Catches keys that only qpdf's object has. Null values count on neither side: "<< /A 1 /B
      // null >>" matches a dictionary holding just /A, but fails once that dictionary also has /C.
      return present == expected.getKeys().size();
    }
    case QPDFTokenizer::tt_integer:
      // In "[ 1 2 7 0 R ]" the look ahead from 1 and from 2 finds no "R" in third place, so both
      // are scalars; from 7 it does.
      if (depth > 0 && Peek(1).token.isInteger() && Peek(2).token.isWord("R")) {
        // A reference, as qpdf's parser reads one inside an array or a
        // dictionary.
        const auto number = IntegerValue(Peek(0).token.getValue());
        const auto generation = IntegerValue(Peek(1).token.getValue());
        // QPDFObjGen takes ints, so the range is settled before the casts.
        if (!number || !generation || *number <= 0 || *number > INT_MAX || *generation < 0 ||
            *generation > INT_MAX)
          return false;
        auto text = reference_(QPDFObjGen(static_cast<int>(*number), static_cast<int>(*generation)),
                               expected);
        if (!text) return false;
        // Noted before the first Pop, after which Peek(0) is the generation.
        const qpdf_offset_t start = Peek(0).start;
        Pop();
        Pop();
        last_ = Pop().end;
        replacements_.push_back({start, last_, std::move(*text)});
        return true;
      }
      break;
    default:
      break;
  }
  if (depth > 0 && expected.isIndirect()) return false;
  // (The look ahead above may have moved the tokens: read again.)
  if (!MatchScalar(Peek(0).token, expected)) return false;
  last_ = Pop().end;
  return true;
}

// Strings and names are compared decoded, so "<41>" matches "(A)" and the copy keeps the file's
// spelling. Reals are compared as text: "1.50" does not match "1.5".
bool ObjectBytes::MatchScalar(const QPDFTokenizer::Token& token, QPDFObjectHandle expected) {
  const std::string& value = token.getValue();
  switch (token.getType()) {
    case QPDFTokenizer::tt_integer:
      return expected.isInteger() && IntegerValue(value) == expected.getIntValue();
    case QPDFTokenizer::tt_real:
      return expected.isReal() && expected.getRealValue() == value;
    case QPDFTokenizer::tt_name:
      return expected.isName() && expected.getName() == value;
    case QPDFTokenizer::tt_string:
      return expected.isString() && expected.getStringValue() == value;
    case QPDFTokenizer::tt_bool:
      return expected.isBool() && expected.getBoolValue() == (value == "true");
    case QPDFTokenizer::tt_null:
      return expected.isNull();
    default:
      // Words and braces qpdf reads with a warning, as something else.
      return false;
  }
}

std::optional<qpdf_offset_t> ObjectBytes::DataStart(qpdf_offset_t after_keyword) {
  input_->seek(after_keyword, SEEK_SET);
  char eol[2] = {0, 0};
  const std::size_t n = input_->read(eol, 2);
  if (n >= 1 && eol[0] == '\n') return after_keyword + 1;
  if (n == 2 && eol[0] == '\r' && eol[1] == '\n') return after_keyword + 2;
  // A lone CR, or spaces first: qpdf reads those with a warning.
  return std::nullopt;
}

// The tokenizer skips white space first, so an end of line between data and keyword is accepted.
bool ObjectBytes::EndstreamAt(qpdf_offset_t at) {
  input_->seek(at, SEEK_SET);
  return tokenizer_.readToken(input_, "object copy", true).isWord("endstream");
}

std::string ObjectBytes::Bytes(qpdf_offset_t from, qpdf_offset_t to) {
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  input_->seek(from, SEEK_SET);
  if (!bytes.empty() && input_->read(&bytes[0], bytes.size()) != bytes.size())
    throw std::runtime_error("object copy: the file ended early");
  return bytes;
}

// A short file throws here to the caller, when earlier blocks may already be in `out`. A length of
// 150000 goes out as 65536, 65536 and 18928 bytes; finishing the pipeline is left to the caller.
void ObjectBytes::Data(qpdf_offset_t at, std::size_t length, Pipeline& out) {
  unsigned char buffer[1 << 16];
  input_->seek(at, SEEK_SET);
  while (length > 0) {
    const std::size_t n = input_->read(reinterpret_cast<char*>(buffer),
                                       length < sizeof buffer ? length : sizeof buffer);
    if (n == 0) throw std::runtime_error("stream copy: the file ended early");
    out.write(buffer, n);
    length -= n;
  }
}

}  // namespace dosu
