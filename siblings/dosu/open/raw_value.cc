/*
 * Turns the tokens of a RawLexer into PDF values in two ways: Parser builds a whole RawValue tree,
 * while RawDictionary::Read walks one dictionary and keeps only the byte range of each entry's
 * value, which SkipValue finds. Both walk nested containers with an explicit stack under the same
 * bounds, kMaxRawDepth and kMaxRawValues, and both take "n g R" inside a container as one value,
 * so a change to what one accepts usually belongs in the other too. A failure leaves the lexer
 * wherever it stopped. CanonicalText writes a parsed tree as text in which key order and the
 * spelling of numbers do not show.
 */
#include "dosu/open/raw_value.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace dosu {
namespace {

// Serves for one value: values_ is not reset, so a second Parse would start from the first one's
// count. The lexer and the decrypt function are borrowed and must outlive it.
class Parser {
 public:
  // `item` says that the value itself stands in an array or dictionary. With it "12 0 R" is a
  // reference; without it Parse returns the integer 12 and leaves "0 R" unread.
  Parser(RawLexer& lexer, const std::function<std::string(std::string)>* decrypt, bool item)
      : lexer_(lexer), decrypt_(decrypt), item_(item) {}

  // Iterative over containers, so that the stack stays flat however deep
  // the value nests (up to the bound).
  std::optional<RawValue> Parse() {
    struct Open {
      RawValue value;
      std::string key;  // a dictionary's key waiting for its value
      bool has_key = false;
      // The keys met so far, kept only to notice a repeat; the entries themselves stay in file
      // order in `value`.
      std::set<std::string> keys;
    };
    std::vector<Open> open;
    for (;;) {
      // Counts turns of the loop, so keys and closing tokens count too: "<</A 1>>" takes four,
      // while a reference takes one.
      if (++values_ > kMaxRawValues) return std::nullopt;
      std::optional<RawValue> done;
      const RawToken token = lexer_.Next();
      switch (token.kind) {
        case RawToken::kArrayOpen:
        case RawToken::kDictOpen: {
          if (open.size() >= static_cast<std::size_t>(kMaxRawDepth)) return std::nullopt;
          Open next;
          next.value.kind =
              token.kind == RawToken::kArrayOpen ? RawValue::kArray : RawValue::kDictionary;
          open.push_back(std::move(next));
          continue;
        }
        case RawToken::kArrayClose:
          if (open.empty() || open.back().value.kind != RawValue::kArray) return std::nullopt;
          done = std::move(open.back().value);
          open.pop_back();
          break;
        case RawToken::kDictClose:
          // A key still waiting here means something like "<</A>>", which fails the whole parse.
          if (open.empty() || open.back().value.kind != RawValue::kDictionary ||
              open.back().has_key)
            return std::nullopt;
          done = std::move(open.back().value);
          open.pop_back();
          break;
        case RawToken::kName:
          // The same token is a key or a value by position: in "<</Type /Page>>", /Type sets
          // has_key, so /Page falls through and becomes its value.
          if (!open.empty() && open.back().value.kind == RawValue::kDictionary &&
              !open.back().has_key) {
            Open& dictionary = open.back();
            dictionary.key = RawLexer::Name(lexer_.Text(token));
            dictionary.has_key = true;
            // A repeated key is not refused: both entries are kept and the dictionary is marked.
            if (!dictionary.keys.insert(dictionary.key).second) dictionary.value.ambiguous = true;
            continue;
          }
          done.emplace();
          done->kind = RawValue::kName;
          done->text = RawLexer::Name(lexer_.Text(token));
          break;
        default: {
          // Inside a dictionary a key must come first.
          if (!open.empty() && open.back().value.kind == RawValue::kDictionary &&
              !open.back().has_key)
            return std::nullopt;
          done = Scalar(token, item_ || !open.empty());
          if (!done) return std::nullopt;
          break;
        }
      }
      if (open.empty()) return done;
      Open& parent = open.back();
      // The mark climbs through every enclosing container, so looking at the outermost value is
      // enough to learn of a repeated key at any depth.
      if (done->ambiguous) parent.value.ambiguous = true;
      if (parent.value.kind == RawValue::kArray) {
        parent.value.items.push_back(std::move(*done));
      } else {
        parent.value.entries.emplace_back(std::move(parent.key), std::move(*done));
        parent.key.clear();
        parent.has_key = false;
      }
    }
  }

 private:
  std::optional<RawValue> Scalar(const RawToken& token, bool inside) {
    RawValue value;
    const std::string_view text = lexer_.Text(token);
    switch (token.kind) {
      case RawToken::kInteger: {
        auto integer = RawLexer::Integer(text);
        if (!integer) return std::nullopt;
        // A reference, where two more tokens make one ("n g R"), as qpdf
        // reads one inside an array or a dictionary.
        if (inside && lexer_.Peek(0).kind == RawToken::kInteger &&
            lexer_.IsKeyword(lexer_.Peek(1), "R")) {
          // The generation must be read before the two Next calls, which consume it and the "R".
          // In "[1 2 3]" the second token ahead is no "R", so nothing is consumed and 1 stays an
          // integer.
          auto generation = RawLexer::Integer(lexer_.Text(lexer_.Peek(0)));
          lexer_.Next();
          lexer_.Next();
          // Numbers run from 1 and generations from 0, both up to INT_MAX; "0 0 R" fails the whole
          // parse and is not read as null.
          if (!generation || *integer <= 0 || *integer > INT_MAX || *generation < 0 ||
              *generation > INT_MAX)
            return std::nullopt;
          value.kind = RawValue::kReference;
          value.integer = *integer;
          value.generation = static_cast<int>(*generation);
          return value;
        }
        value.kind = RawValue::kInteger;
        value.integer = *integer;
        // Written anew from the number, so that equal integers give equal canonical text.
        value.text = std::to_string(*integer);
        return value;
      }
      case RawToken::kReal:
        value.kind = RawValue::kReal;
        value.text = std::string(text);
        return value;
      case RawToken::kString:
      case RawToken::kHexString:
        value.kind = RawValue::kString;
        value.text = RawLexer::String(token, text);
        // Only strings are decrypted, and on the bytes RawLexer::String returns, not on the token
        // as written.
        if (decrypt_) value.text = (*decrypt_)(std::move(value.text));
        return value;
      case RawToken::kKeyword:
        if (text == "null") return value;
        if (text == "true" || text == "false") {
          value.kind = RawValue::kBool;
          value.text = std::string(text);
          return value;
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  RawLexer& lexer_;
  const std::function<std::string(std::string)>* decrypt_;
  const bool item_;
  std::size_t values_ = 0;
};

// Gives equal reals one spelling, to 12 significant digits: "1.50" and "1.5" both become "1.5",
// and "-0.0" becomes "0". Text that strtod cannot read to its end is returned as it stands.
std::string RealText(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (!end || *end != '\0') return text;
  char out[32];
  std::snprintf(out, sizeof out, "%.12g", value == 0 ? 0.0 : value);
  return out;
}

// Names, strings and keys carry their length ("/2:ab"), so that bytes in them that look like
// delimiters cannot make two different values read alike. The "r" before a real keeps 4.0 ("r4")
// apart from the integer 4. It recurses, so its stack use grows with the nesting, which Parse
// bounds.
void Canonical(const RawValue& value, const std::function<std::string(const RawValue&)>& reference,
               std::string& out) {
  switch (value.kind) {
    case RawValue::kNull:
      out += "null";
      return;
    case RawValue::kBool:
    case RawValue::kInteger:
      out += value.text;
      return;
    case RawValue::kReal:
      out += "r" + RealText(value.text);
      return;
    case RawValue::kName:
      out += "/" + std::to_string(value.text.size()) + ":" + value.text;
      return;
    case RawValue::kString:
      out += "(" + std::to_string(value.text.size()) + ":" + value.text;
      return;
    case RawValue::kReference:
      out += reference(value);
      return;
    case RawValue::kArray:
      out += "[";
      for (const RawValue& item : value.items) {
        Canonical(item, reference, out);
        out += " ";
      }
      out += "]";
      return;
    case RawValue::kDictionary: {
      std::vector<const std::pair<std::string, RawValue>*> entries;
      // An entry whose value is null counts as absent, as in Get. Nulls in an array are kept,
      // since they hold a position.
      for (const auto& entry : value.entries)
        if (entry.second.kind != RawValue::kNull) entries.push_back(&entry);
      // Keys in order, a repeated key's entries in file order (their places
      // in one vector).
      std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) {
        return a->first != b->first ? a->first < b->first : a < b;
      });
      out += "<<";
      for (const auto* entry : entries) {
        out += std::to_string(entry->first.size()) + ":" + entry->first + " ";
        Canonical(entry->second, reference, out);
        out += " ";
      }
      out += ">>";
      return;
    }
  }
}

// Skips the value that starts with the lexer's next token, checking its
// tokens as the parser would read them; false where they are no whole value.
// `inside`: the value is an item of a container, where "n g R" is one.
bool SkipValue(RawLexer& lexer, bool inside) {
  // The containers open, each marked whether a dictionary waiting for a key.
  enum : unsigned char { kInArray, kWantKey, kWantValue };
  // Left uninitialized: only the marks below `depth` are ever read.
  unsigned char open[kMaxRawDepth];  // (a stack, no heap: most values are flat or shallow)
  std::size_t depth = 0;
  std::size_t values = 0;
  for (;;) {
    if (++values > kMaxRawValues) return false;
    const RawToken token = lexer.Next();
    const bool want_key = depth > 0 && open[depth - 1] == kWantKey;
    bool done_value = false;
    switch (token.kind) {
      case RawToken::kArrayOpen:
      case RawToken::kDictOpen:
        if (want_key || depth >= static_cast<std::size_t>(kMaxRawDepth)) return false;
        // The parent is moved on to its next key already now, before the nested container is
        // pushed, so its closing token has nothing left to update there.
        if (depth > 0 && open[depth - 1] == kWantValue) open[depth - 1] = kWantKey;
        open[depth++] = token.kind == RawToken::kArrayOpen ? kInArray : kWantKey;
        continue;
      case RawToken::kArrayClose:
        if (depth == 0 || open[depth - 1] != kInArray) return false;
        --depth;
        done_value = true;
        break;
      case RawToken::kDictClose:
        // Refuses a dictionary that closes while a key waits for its value, and a ">>" that would
        // close an array.
        if (depth == 0 || open[depth - 1] != kWantKey) return false;
        --depth;
        done_value = true;
        break;
      case RawToken::kName:
        if (want_key) {
          open[depth - 1] = kWantValue;
          continue;
        }
        done_value = true;
        break;
      case RawToken::kInteger:
        if (want_key) return false;
        // "n g R" inside a container is one value.
        if ((inside || depth > 0) && lexer.Peek(0).kind == RawToken::kInteger &&
            lexer.IsKeyword(lexer.Peek(1), "R")) {
          // The range of the two numbers is not checked here but in Parser, so an entry that was
          // skipped, such as "0 0 R", can still fail when it is parsed.
          lexer.Next();
          lexer.Next();
        }
        done_value = true;
        break;
      case RawToken::kReal:
      case RawToken::kString:
      case RawToken::kHexString:
        if (want_key) return false;
        done_value = true;
        break;
      case RawToken::kKeyword: {
        const std::string_view word = lexer.Text(token);
        if (want_key || (word != "null" && word != "true" && word != "false")) return false;
        done_value = true;
        break;
      }
      default:
        return false;
    }
    if (done_value) {
      if (depth == 0) return true;
      if (open[depth - 1] == kWantValue) open[depth - 1] = kWantKey;
    }
  }
}

}  // namespace

// On false, entries_ may be empty or hold only part of the dictionary, so the result must not be
// used. Unlike RawValue's `ambiguous`, repeated_ tells only of this dictionary's own keys, not of
// those nested in its values.
bool RawDictionary::Read(RawLexer& lexer) {
  entries_.clear();
  repeated_ = false;
  if (lexer.Next().kind != RawToken::kDictOpen) return false;
  // The first entries gather here, and go to entries_ in one allocation of
  // their size: the dictionaries a merge keeps, thousands of pages, hold a
  // handful of entries each.
  constexpr std::size_t kFew = 12;
  Entry few[kFew];
  std::size_t count = 0;
  // With exactly kFew entries read they are all still in `few`, as they move only when the
  // thirteenth is stored, after this check; hence "<=".
  const auto seen = [&](const std::string& key) {
    if (count <= kFew)
      return std::any_of(few, few + count, [&](const Entry& e) { return e.key == key; });
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.key == key; });
  };
  for (;;) {
    const RawToken key = lexer.Next();
    if (key.kind == RawToken::kDictClose) break;
    if (key.kind != RawToken::kName || count >= kMaxRawValues) return false;
    Entry entry;
    entry.key = RawLexer::Name(lexer.Text(key));
    entry.begin = lexer.SkipSpace();
    // Taken before SkipValue consumes it, for the null test below.
    const RawToken first = lexer.Peek(0);
    // `true` because the value stands in a dictionary: otherwise "/Length 12 0 R" would end at 12,
    // and the 0 would be met where a key must be.
    if (!SkipValue(lexer, true)) return false;
    entry.end = lexer.last_end();
    entry.null = lexer.IsKeyword(first, "null");
    if (seen(entry.key)) repeated_ = true;
    if (count < kFew) {
      few[count] = std::move(entry);
    } else {
      if (count == kFew) {
        entries_.reserve(2 * kFew);
        entries_.insert(entries_.end(), std::make_move_iterator(few),
                        std::make_move_iterator(few + kFew));
      }
      entries_.push_back(std::move(entry));
    }
    ++count;
  }
  if (count <= kFew)
    entries_.assign(std::make_move_iterator(few), std::make_move_iterator(few + count));
  return true;
}

// Makes the ranges count from `start`, for text cut out of a larger buffer. `start` must not lie
// past any entry's begin, since the subtraction is unchecked.
void RawDictionary::Shift(std::size_t start) {
  for (Entry& entry : entries_) {
    entry.begin -= start;
    entry.end -= start;
  }
}

// The last of repeated keys decides, even when it is null: for "<</A 1 /A null>>" there is no A.
const RawDictionary::Entry* RawDictionary::Find(std::string_view key) const {
  const Entry* found = nullptr;
  for (const Entry& entry : entries_)
    if (entry.key == key) found = &entry;
  return found && !found->null ? found : nullptr;
}

const RawValue* RawValue::Get(std::string_view key) const {
  if (kind != kDictionary) return nullptr;
  // The last of repeated keys, as qpdf reads them.
  const RawValue* found = nullptr;
  for (const auto& entry : entries)
    if (entry.first == key) found = &entry.second;
  // Tested after the loop, so a last null hides an earlier value of the same key, as in
  // RawDictionary::Find.
  if (found && found->kind == kNull) return nullptr;
  return found;
}

// Reads one value from the lexer's next token on; what follows it is left for the caller to check.
// `decrypt` may be null, and strings then stay as they are.
std::optional<RawValue> ParseRawValue(RawLexer& lexer,
                                      const std::function<std::string(std::string)>* decrypt,
                                      bool item) {
  return Parser(lexer, decrypt, item).Parse();
}

// `reference` supplies the text for each reference, so the caller decides when two of them count
// as the same, for instance across files that number their objects differently.
std::string CanonicalText(const RawValue& value,
                          const std::function<std::string(const RawValue&)>& reference) {
  std::string out;
  Canonical(value, reference, out);
  return out;
}

}  // namespace dosu
