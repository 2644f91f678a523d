#include "dosu/update_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "dosu/file_input.h"

namespace dosu {
namespace {

// Readers look for the last startxref in the last kilobyte.
constexpr qpdf_offset_t kTail = 1024;

// The offset the file's last startxref gives, if it has one in its tail.
std::optional<qpdf_offset_t> LastStartXref(FileInput& input, qpdf_offset_t size, bool* eol) {
  const qpdf_offset_t from = std::max<qpdf_offset_t>(0, size - kTail);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  input.seek(from, SEEK_SET);
  if (input.read(&tail[0], tail.size()) != tail.size() || tail.empty()) return std::nullopt;
  *eol = tail.back() == '\n' || tail.back() == '\r';
  const std::size_t at = tail.rfind("startxref");
  if (at == std::string::npos) return std::nullopt;
  std::size_t digit = at + 9;
  while (digit < tail.size() && std::strchr(" \t\r\n\f", tail[digit])) ++digit;
  if (digit >= tail.size() || tail[digit] < '0' || tail[digit] > '9') return std::nullopt;
  qpdf_offset_t offset = 0;
  for (; digit < tail.size() && tail[digit] >= '0' && tail[digit] <= '9'; ++digit) {
    offset = offset * 10 + (tail[digit] - '0');
    if (offset >= size) return std::nullopt;
  }
  return offset;
}

// The offset of the first "trailer" keyword at or after `from`.
std::optional<qpdf_offset_t> FindTrailer(FileInput& input, qpdf_offset_t from) {
  static const char kKeyword[] = "trailer";
  constexpr std::size_t kKeywordLength = sizeof kKeyword - 1;
  std::string block(64 * 1024, '\0');
  for (qpdf_offset_t at = from;;) {
    input.seek(at, SEEK_SET);
    const std::size_t n = input.read(&block[0], block.size());
    if (n < kKeywordLength) return std::nullopt;
    const std::size_t found = std::string_view(block.data(), n).find(kKeyword);
    if (found != std::string::npos) return at + static_cast<qpdf_offset_t>(found);
    // The keyword may straddle two blocks.
    at += static_cast<qpdf_offset_t>(n - kKeywordLength + 1);
  }
}

// The dictionary that starts at the input's position, as qpdf parses it.
QPDFObjectHandle DictionaryHere(const std::shared_ptr<FileInput>& input, QPDF& pdf) {
  QPDFTokenizer tokenizer;
  bool empty = false;
  QPDFObjectHandle dictionary =
      QPDFObjectHandle::parse(input, "cross-reference section", tokenizer, empty, nullptr, &pdf);
  return dictionary.isDictionary() ? dictionary : QPDFObjectHandle::newNull();
}

struct Section {
  bool stream = false;
  std::optional<qpdf_offset_t> prev;
};

// The section at `offset`: a table followed by its trailer, or a stream
// object ("n g obj <<...>> stream").
std::optional<Section> ReadSection(const std::shared_ptr<FileInput>& input, QPDF& pdf,
                                   qpdf_offset_t offset) {
  input->seek(offset, SEEK_SET);
  QPDFTokenizer tokenizer;
  QPDFTokenizer::Token first = tokenizer.readToken(input, "cross-reference section", true);
  Section section;
  if (first.isWord("xref")) {
    auto trailer = FindTrailer(*input, input->tell());
    if (!trailer) return std::nullopt;
    input->seek(*trailer + 7, SEEK_SET);
  } else if (first.isInteger()) {
    if (!tokenizer.readToken(input, "", true).isInteger() ||
        !tokenizer.readToken(input, "", true).isWord("obj"))
      return std::nullopt;
    section.stream = true;
  } else {
    return std::nullopt;
  }
  QPDFObjectHandle dictionary = DictionaryHere(input, pdf);
  if (!dictionary.isDictionary()) return std::nullopt;
  if (section.stream && !dictionary.getKey("/Type").isNameAndEquals("/XRef")) return std::nullopt;
  QPDFObjectHandle prev = dictionary.getKey("/Prev");
  if (prev.isInteger()) {
    if (prev.getIntValue() < 0) return std::nullopt;
    section.prev = prev.getIntValue();
  } else if (!prev.isNull()) {
    return std::nullopt;
  }
  return section;
}

std::optional<UpdateBase> ReadBase(QPDF& pdf, const std::string& path) {
  if (pdf.isEncrypted() || pdf.anyWarnings()) return std::nullopt;

  std::shared_ptr<FileInput> input = FileInput::Open(path);
  if (!input) return std::nullopt;
  UpdateBase base;
  input->seek(0, SEEK_END);
  base.size = input->tell();
  auto last = LastStartXref(*input, base.size, &base.ends_with_eol);
  if (!last) return std::nullopt;
  base.last_section = *last;

  std::set<qpdf_offset_t> seen;
  for (std::optional<qpdf_offset_t> at = *last; at; ++base.sections) {
    if (base.sections >= kMaxSections || *at >= base.size || !seen.insert(*at).second)
      return std::nullopt;
    auto section = ReadSection(input, pdf, *at);
    if (!section) return std::nullopt;
    if (base.sections == 0) base.stream = section->stream;
    at = section->prev;
  }

  long long first_free = 1;
  QPDFObjectHandle size = pdf.getTrailer().getKey("/Size");
  if (size.isInteger()) first_free = std::max(first_free, size.getIntValue());
  for (const auto& entry : pdf.getXRefTable())
    first_free = std::max<long long>(first_free, entry.first.getObj() + 1LL);
  // Numbers the update gives must fit qpdf's int and the table's ten digits.
  if (first_free > (1LL << 30)) return std::nullopt;
  base.first_free = static_cast<int>(first_free);
  // qpdf warns about what it had to repair while reading the sections.
  if (pdf.anyWarnings()) return std::nullopt;
  return base;
}

}  // namespace

std::optional<UpdateBase> ReadUpdateBase(QPDF& pdf, const std::string& path) {
  try {
    return ReadBase(pdf, path);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // A chain qpdf read but we cannot is no base to build on.
    return std::nullopt;
  }
}

}  // namespace dosu
