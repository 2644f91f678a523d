#include "dosu/write/update_base.h"

#include <algorithm>
#include <new>

namespace dosu {
namespace {

// Numbers the update gives must fit qpdf's int and a table's ten digits.
constexpr long long kMostNumbers = 1LL << 30;

std::optional<UpdateBase> ReadBase(QPDF& pdf, RawObjects& raw, const std::string& path,
                                   qpdf_offset_t content_end) {
  if (pdf.anyWarnings() || (pdf.isEncrypted() && !raw.crypt())) return std::nullopt;
  std::unique_ptr<RawObjects> chain = RawObjects::OpenChain(path, content_end);
  if (!chain || chain->sections().size() > static_cast<std::size_t>(kMaxSections))
    return std::nullopt;
  UpdateBase base;
  base.path = path;
  base.size = chain->input().Size();
  base.header = chain->header();
  base.last_section = chain->sections().front().offset;
  base.stream = chain->sections().front().stream;
  base.sections = static_cast<int>(chain->sections().size());
  std::string scratch;
  const std::string_view last = chain->input().Bytes(base.size - 1, 1, scratch);
  base.ends_with_eol = !last.empty() && (last[0] == '\n' || last[0] == '\r');

  long long first_free = 1;
  for (const RawSection& section : chain->sections())
    if (section.size) first_free = std::max(first_free, *section.size);
  chain->xref().ForEach([&](int number, const RawEntry&) {
    first_free = std::max<long long>(first_free, number + 1LL);
  });
  // qpdf's table as the raw reader took it when the file was opened (qpdf
  // has rebuilt it since only where it warned, which no base allows).
  raw.xref().ForEach([&](int number, const RawEntry&) {
    first_free = std::max<long long>(first_free, number + 1LL);
  });
  auto highest = raw.HighestReference();
  if (!highest) return std::nullopt;
  first_free = std::max<long long>(first_free, *highest + 1LL);
  if (first_free > kMostNumbers) return std::nullopt;
  base.first_free = static_cast<int>(first_free);
  // qpdf warns about what it had to repair while the above read objects.
  if (pdf.anyWarnings()) return std::nullopt;
  return base;
}

}  // namespace

std::optional<UpdateBase> ReadUpdateBase(QPDF& pdf, RawObjects& raw, const std::string& path,
                                         qpdf_offset_t content_end) {
  try {
    return ReadBase(pdf, raw, path, content_end);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // A chain qpdf read but we cannot is no base to build on.
    return std::nullopt;
  }
}

}  // namespace dosu
