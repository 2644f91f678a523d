/*
 * Splits bytes of PDF syntax into tokens that carry just a kind and two offsets, and decodes a
 * token's text when a caller asks for it. Read() skips white space and comments, picks the token's
 * shape by its first byte and leaves at_ just past what it took. Next() and Peek() both draw on
 * it, so tokens peeked at have already moved at_. The decoders are static and work from the text
 * alone, whatever the lexer's position.
 */
#include "dosu/open/raw_lexer.h"

#include <climits>

namespace dosu {
namespace {

enum CharClass : unsigned char { kRegular = 0, kSpace = 1, kDelimiter = 2 };

// One class for each byte value; entries not set below stay zero, which is kRegular. The index
// must be an unsigned char, since a plain char may be negative for bytes from 0x80 up.
struct Classes {
  unsigned char of[256] = {};
  constexpr Classes() {
    for (unsigned char c : {0, 9, 10, 12, 13, 32}) of[c] = kSpace;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) of[c] = kDelimiter;
  }
};
constexpr Classes kClasses;

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a run of regular characters is a number as qpdf reads one, and
// which kind: a sign, digits, at most one point, at least one digit.
RawToken::Kind NumberKind(std::string_view run) {
  std::size_t i = 0;
  if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
  bool digits = false, point = false;
  for (; i < run.size(); ++i) {
    const char c = run[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return RawToken::kKeyword;
    }
  }
  // A sign or a point alone, as in "+" or ".", is a keyword, while "4." and "-.5" are reals, as a
  // digit on either side is enough.
  if (!digits) return RawToken::kKeyword;
  return point ? RawToken::kReal : RawToken::kInteger;
}

}  // namespace

bool RawLexer::IsSpace(unsigned char c) { return kClasses.of[c] == kSpace; }

// Works from at_, not from position(), so no token may have been peeked at when it is called. A
// comment stops at its end of line, which the next turn of the loop takes as white space.
std::size_t RawLexer::SkipSpace() {
  const std::size_t size = bytes_.size();
  while (at_ < size) {
    const unsigned char c = static_cast<unsigned char>(bytes_[at_]);
    if (kClasses.of[c] == kSpace) {
      ++at_;
    } else if (c == '%') {
      while (at_ < size && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
    } else {
      break;
    }
  }
  return at_;
}

RawToken RawLexer::Read() {
  const std::size_t size = bytes_.size();
  RawToken token;
  token.start = SkipSpace();
  if (at_ >= size) {
    token.kind = RawToken::kEnd;
    token.end = at_;
    return token;
  }
  const unsigned char c = static_cast<unsigned char>(bytes_[at_]);
  switch (c) {
    case '[':
      token.kind = RawToken::kArrayOpen;
      ++at_;
      break;
    case ']':
      token.kind = RawToken::kArrayClose;
      ++at_;
      break;
    case '{':
      token.kind = RawToken::kBraceOpen;
      ++at_;
      break;
    case '}':
      token.kind = RawToken::kBraceClose;
      ++at_;
      break;
    case ')':
      token.kind = RawToken::kBad;
      ++at_;
      break;
    case '>':
      ++at_;
      if (at_ < size && bytes_[at_] == '>') {
        ++at_;
        token.kind = RawToken::kDictClose;
      } else {
        token.kind = RawToken::kBad;
      }
      break;
    case '<':
      ++at_;
      if (at_ < size && bytes_[at_] == '<') {
        ++at_;
        token.kind = RawToken::kDictOpen;
        break;
      }
      // Bad until the closing ">" is met, so a string cut by the end of the bytes stays bad. A
      // byte that is neither a digit nor white space ends the token and is taken into it, so that
      // the lexer moves on.
      token.kind = RawToken::kBad;
      for (; at_ < size; ++at_) {
        const unsigned char h = static_cast<unsigned char>(bytes_[at_]);
        if (h == '>') {
          ++at_;
          token.kind = RawToken::kHexString;
          break;
        }
        if (HexValue(h) < 0 && kClasses.of[h] != kSpace) {
          ++at_;
          break;
        }
      }
      break;
    case '(': {
      ++at_;
      token.kind = RawToken::kBad;
      // Nested parentheses count: "(a(b)c)" goes 1, 2, 1, 0 and ends at the last one. Escaped ones
      // are stepped over and leave the depth alone.
      int depth = 1;
      for (; at_ < size; ++at_) {
        const char s = bytes_[at_];
        if (s == '\\') {
          ++at_;  // the escaped character, whatever it is
        } else if (s == '(') {
          ++depth;
        } else if (s == ')' && --depth == 0) {
          ++at_;
          token.kind = RawToken::kString;
          break;
        }
      }
      // A backslash as the last byte steps over one byte and the loop over another, which leaves
      // at_ one past the size.
      if (at_ > size) at_ = size;
      break;
    }
    case '/':
      ++at_;
      while (at_ < size && kClasses.of[static_cast<unsigned char>(bytes_[at_])] == kRegular) ++at_;
      token.kind = RawToken::kName;
      break;
    default: {
      while (at_ < size && kClasses.of[static_cast<unsigned char>(bytes_[at_])] == kRegular) ++at_;
      token.kind = NumberKind(bytes_.substr(token.start, at_ - token.start));
      break;
    }
  }
  token.end = at_;
  return token;
}

std::optional<long long> RawLexer::Integer(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return std::nullopt;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so that value stays within LLONG_MAX: after 922337203685477580 a
    // 7 is taken and an 8 is not. The most negative 64-bit number is refused too, since the
    // magnitude is built first.
    if (value > (static_cast<unsigned long long>(LLONG_MAX) - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

std::string RawLexer::Name(std::string_view text) {
  if (text.find('#') == std::string_view::npos) return std::string(text);
  std::string name;
  name.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "/A#42" gives "/AB", while "/A#4" has a stray "#" and
    // gives a NUL followed by "4".
    if (text[i] == '#' && i + 2 < text.size() &&
        HexValue(static_cast<unsigned char>(text[i + 1])) >= 0 &&
        HexValue(static_cast<unsigned char>(text[i + 2])) >= 0) {
      name.push_back(static_cast<char>(HexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                       HexValue(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else if (text[i] == '#') {
      // A stray "#" reads as a NUL byte, as qpdf reads it (with a warning).
      name.push_back('\0');
    } else {
      name.push_back(text[i]);
    }
  }
  return name;
}

std::string RawLexer::String(const RawToken& token, std::string_view text) {
  std::string out;
  if (token.kind == RawToken::kHexString) {
    int high = -1;
    // The bounds leave out "<" and ">". high holds the first digit of a pair, or -1 between pairs;
    // bytes that are no digit are passed over without breaking a pair.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      const int value = HexValue(static_cast<unsigned char>(text[i]));
      if (value < 0) continue;
      if (high < 0) {
        high = value;
      } else {
        out.push_back(static_cast<char>(high * 16 + value));
        high = -1;
      }
    }
    // An odd last digit is a high half with zero after it: "<414>" gives the bytes 0x41 and 0x40.
    if (high >= 0) out.push_back(static_cast<char>(high * 16));
    return out;
  }
  if (token.kind != RawToken::kString || text.size() < 2) return out;
  const std::string_view body = text.substr(1, text.size() - 2);
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r') {
      // An end of line in a string reads as a line feed.
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out.push_back('\n');
      continue;
    }
    if (c != '\\' || i + 1 >= body.size()) {
      out.push_back(c);
      continue;
    }
    c = body[++i];
    switch (c) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case '\r':
        // A line continued: the escaped end of line is no part of it.
        if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        break;
      case '\n':
        break;
      default:
        // Takes one to three octal digits: "\101" goes 1, 8, 65, the letter A. Values past a byte
        // lose their high bit, so "\777", 511, gives 255.
        if (c >= '0' && c <= '7') {
          int value = c - '0';
          for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7';
               ++k)
            value = value * 8 + (body[++i] - '0');
          out.push_back(static_cast<char>(value & 0xff));
        } else {
          out.push_back(c);  // \( \) \\ and any other character stand for themselves
        }
        break;
    }
  }
  return out;
}

}  // namespace dosu
