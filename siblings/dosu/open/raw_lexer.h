// The tokens of PDF syntax in a run of bytes, read without building objects.
//
// qpdf's public tokenizer builds three strings a token and costs about what
// its whole parse of the object costs; reading the page trees, the objects an
// update copies and a merged file read back before it is reported, DOSU
// meets tens of thousands of tokens a merge. This lexer only marks where each
// token lies; names and strings are decoded, and numbers read, when asked.
// It reads the tokens as qpdf's tokenizer reads them: the same white space,
// delimiters, comments, strings with nested parentheses and escapes, hex
// strings, and numbers (a run that looks like a number but is none is a
// keyword).
#ifndef DOSU_RAW_LEXER_H
#define DOSU_RAW_LEXER_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dosu {

struct RawToken {
  enum Kind : unsigned char {
    kEnd,  // no more bytes
    kBad,  // bytes that are no token: an unclosed string, a lone ">", a bad hex digit
    kInteger,
    kReal,
    kName,
    kString,     // (...)
    kHexString,  // <...>
    kKeyword,    // true, false, null, obj, endobj, stream, R, and any other word
    kArrayOpen,
    kArrayClose,
    kDictOpen,
    kDictClose,
    kBraceOpen,
    kBraceClose,
  };
  Kind kind = kEnd;
  std::size_t start = 0;  // offsets in the lexer's bytes
  std::size_t end = 0;
};

class RawLexer {
 public:
  explicit RawLexer(std::string_view bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}

  RawToken Next() {
    if (ahead_count_ == 0) {
      const RawToken token = Read();
      last_end_ = token.end;
      return token;
    }
    const RawToken token = ahead_[0];
    ahead_[0] = ahead_[1];
    --ahead_count_;
    last_end_ = token.end;
    return token;
  }
  // The token `ahead` places after the next, without taking any (at most
  // one more).
  const RawToken& Peek(std::size_t ahead = 0) {
    while (ahead_count_ <= ahead) ahead_[ahead_count_++] = Read();
    return ahead_[ahead];
  }
  std::size_t position() const { return ahead_count_ ? ahead_[0].start : at_; }
  // Where the last token Next() gave ends.
  std::size_t last_end() const { return last_end_; }
  void Seek(std::size_t at) {
    at_ = at;
    ahead_count_ = 0;
  }
  std::string_view bytes() const { return bytes_; }
  std::string_view Text(const RawToken& token) const {
    return bytes_.substr(token.start, token.end - token.start);
  }
  bool IsKeyword(const RawToken& token, std::string_view word) const {
    return token.kind == RawToken::kKeyword && Text(token) == word;
  }
  // Skips the white space and comments at the position; where the next
  // token starts.
  std::size_t SkipSpace();

  // An integer token's value; nothing where it overflows 64 bits.
  static std::optional<long long> Integer(std::string_view text);
  // A name token's name, "#xx" decoded (a stray "#" as NUL, as qpdf reads
  // it), with its "/".
  static std::string Name(std::string_view text);
  // A string token's bytes, escapes or hex digits decoded.
  static std::string String(const RawToken& token, std::string_view text);

  static bool IsSpace(unsigned char c);

 private:
  RawToken Read();

  std::string_view bytes_;
  std::size_t at_;
  RawToken ahead_[2];
  std::size_t ahead_count_ = 0;
  std::size_t last_end_ = 0;
};

}  // namespace dosu

#endif  // DOSU_RAW_LEXER_H
