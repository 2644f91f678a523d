/*
 * Recognises the keyword of a raw profile and turns the chunk's text back into bytes. Decoding is
 * one forward pass: a single cursor skips the name, reads the decimal count, then pairs hex digits
 * until that many bytes are out.
 */
#include "ridariv/metadata/raw_profile.h"

#include <cctype>
#include <cstdint>

namespace ridariv {
namespace {

constexpr char kPrefix[] = "Raw profile type ";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string RawProfileName(const std::string& keyword) {
  const std::string prefix = kPrefix;
  // The bare prefix, with no name after it, gives an empty result too.
  if (keyword.size() <= prefix.size() || keyword.compare(0, prefix.size(), prefix) != 0) return {};
  return keyword.substr(prefix.size());
}

bool DecodeRawProfile(const std::string& text, Bytes* bytes) {
  std::size_t at = 0;
  auto skip_spaces = [&] {
    while (at < text.size() && IsSpace(text[at])) ++at;
  };
  skip_spaces();
  while (at < text.size() && !IsSpace(text[at])) ++at;  // the name
  skip_spaces();
  std::uint64_t count = 0;
  const std::size_t digits = at;
  // Stops once the count passes the text's size, so a long run of digits cannot overflow it.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && count <= text.size())
    count = count * 10 + std::uint64_t(text[at++] - '0');
  // Two hex digits a byte: a count beyond that cannot be held.
  if (at == digits || count > text.size() / 2) return false;
  bytes->clear();
  bytes->reserve(static_cast<std::size_t>(count));
  int high = -1;
  for (; at < text.size() && bytes->size() < count; ++at) {
    if (IsSpace(text[at])) continue;
    const int value = HexValue(text[at]);
    if (value < 0) return false;
    // A pair may straddle a line break: '4' then 'f' gives 4 << 4 | 15 = 79.
    if (high < 0) {
      high = value;
    } else {
      bytes->push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  return bytes->size() == count;
}

}  // namespace ridariv
