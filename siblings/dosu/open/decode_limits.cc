/*
 * Checks how large a file's compressed streams become when decoded, stopping each decode at a
 * limit. The work is done by Pipe, which runs a stream through qpdf into a LimitedSink; the two
 * DecodeBounded functions feed it a stream of an open document or one made from raw bytes.
 * CrossReferenceStreamsFit works on the file's bytes and needs no QPDF of it, while
 * ObjectStreamsFit needs the document's cross-reference table. Both charge what they decode to the
 * DecodeBudget they are given, so passing the same one makes them share a total.
 */
#include "dosu/open/decode_limits.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <new>
#include <set>
#include <stdexcept>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "dosu/io/file_input.h"
#include "dosu/open/raw_objects.h"

namespace dosu {
namespace {

// The budget is 256 MiB and 16 bytes for each byte of the file: a file of 10 MiB may decode to 416
// MiB.
constexpr std::size_t kBudgetBase = std::size_t{256} << 20;
constexpr long long kBudgetPerByte = 16;

// Keeps (or counts) what is written to it, and stops the decode where it
// would pass its limit: qpdf catches the exception and ends the stream's
// pipeline, so nothing past the limit is ever produced.
class LimitedSink final : public Pipeline {
 public:
  LimitedSink(std::size_t limit, bool keep)
      : Pipeline("bounded decode", nullptr), limit_(limit), keep_(keep) {}

  void write(unsigned char const* data, size_t length) override {
    // Written as a subtraction because size_ never passes limit_, so it cannot wrap, while size_ +
    // length could.
    if (length > limit_ - size_) {
      // Set before the throw, since qpdf may swallow the exception; the flag is how Pipe learns of
      // the limit.
      over_ = true;
      throw std::length_error("decoded data past its bound");
    }
    size_ += length;
    if (keep_) data_.append(reinterpret_cast<const char*>(data), length);
  }
  void finish() override {}

  bool over() const { return over_; }
  std::size_t size() const { return size_; }
  std::string Take() { return std::move(data_); }

 private:
  const std::size_t limit_;
  const bool keep_;
  std::size_t size_ = 0;
  bool over_ = false;
  std::string data_;
};

std::optional<std::string> Pipe(QPDFObjectHandle stream, std::size_t limit, std::size_t* size,
                                bool keep, bool* over) {
  LimitedSink sink(limit, keep);
  bool attempted = false;
  bool ok = false;
  try {
    // This level undoes the general filters and run-length coding but leaves image codecs such as
    // DCT alone. Warnings are suppressed, as damage shows in the result.
    ok = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Data of a stream made here, which qpdf does not catch for: damaged,
    // or stopped at the limit.
  }
  // Reported before the return below, so a caller can tell data that is too large from data that
  // is damaged.
  if (over) *over = sink.over();
  // Where qpdf did not decode and there is a /Filter, the sink got the data as stored, which must
  // not pass for decoded data. Without a /Filter the two are the same.
  const bool filtered = attempted || !stream.getDict().hasKey("/Filter");
  if (!ok || !filtered || sink.over()) return std::nullopt;
  if (size) *size = sink.size();
  // With keep false this is an empty string: having a value means success, and *size tells the
  // amount.
  return sink.Take();
}

// What of an xref stream at `at` the pre-check needs: its dictionary and
// its data as stored, the data ending at /Length or else at "endstream".
bool XrefStreamFits(FileInput& input, qpdf_offset_t at, qpdf_offset_t size, DecodeBudget& budget,
                    std::optional<long long>* prev) {
  auto stream = ReadObjectBytes(input, at, size);
  if (!stream || !stream->stream) return true;  // no stream here: qpdf rebuilds
  *prev = stream->Integer("/Prev");
  std::size_t length = stream->length;
  if (!stream->length_known) {
    // Where qpdf finds the data's end of a stream whose length it cannot
    // use: the next "endstream".
    std::string scratch;
    length = 0;
    for (qpdf_offset_t from = stream->data; from < size;) {
      const std::string_view piece = input.Bytes(from, std::size_t{64} * 1024, scratch);
      if (piece.empty()) break;
      const std::size_t found = piece.find("endstream");
      if (found != std::string_view::npos) {
        length = static_cast<std::size_t>(from - stream->data) + found;
        break;
      }
      if (piece.size() <= 9) break;
      // Pieces overlap by nine bytes, the length of "endstream", so a word cut by the end of one
      // piece is whole in the next.
      from += static_cast<qpdf_offset_t>(piece.size() - 9);
    }
  }
  std::string scratch;
  const std::string_view data = input.Bytes(stream->data, length, scratch);
  bool over = false;
  // The limit is the smaller of the cap for one stream and what is left of the budget, so a decode
  // that ends within it can be paid for.
  auto decoded = DecodeBounded(stream->text, std::string(data),
                               std::min(kMaxDecodedStream, budget.left()), &over);
  if (over) return false;
  // A stream that does not decode costs nothing and does not fail the check.
  return !decoded || budget.Take(decoded->size());
}

}  // namespace

DecodeBudget::DecodeBudget(long long file_size) {
  const unsigned long long size = file_size > 0 ? static_cast<unsigned long long>(file_size) : 0;
  const unsigned long long most = std::numeric_limits<std::size_t>::max() / 2;
  // The file's size is capped before it is multiplied, so the product cannot overflow; a negative
  // size counts as zero.
  left_ = static_cast<std::size_t>(
      std::min(most, kBudgetBase + std::min(most / kBudgetPerByte, size) * kBudgetPerByte));
}

// All or nothing: a refused amount leaves the budget as it was.
bool DecodeBudget::Take(std::size_t bytes) {
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

std::optional<std::string> DecodeBounded(QPDFObjectHandle stream, std::size_t limit,
                                         std::size_t* size, bool keep, bool* over) {
  try {
    // Inside the try because asking for the type may make qpdf read the object. *over stays
    // untouched on this return, so callers set it to false beforehand.
    if (!stream.isStream()) return std::nullopt;
    return Pipe(stream, limit, size, keep, over);
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on, so that it is not taken for damaged data.
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> DecodeBounded(const std::string& dictionary, const std::string& data,
                                         std::size_t limit, bool* over) {
  try {
    QPDF scratch;
    scratch.setSuppressWarnings(true);
    // Gives the scratch document the structure it needs to own a new stream. A reference in the
    // dictionary is looked up here, not in the file, and so reads as null.
    scratch.emptyPDF();
    QPDFObjectHandle parsed = QPDFObjectHandle::parse(&scratch, dictionary, "stream dictionary");
    if (!parsed.isDictionary()) return std::nullopt;
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&scratch);
    // Only the two entries that steer decoding are carried over; qpdf works out the length from
    // data.
    stream.replaceStreamData(data, parsed.getKey("/Filter"), parsed.getKey("/DecodeParms"));
    return Pipe(stream, limit, nullptr, true, over);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return std::nullopt;
  }
}

bool CrossReferenceStreamsFit(FileInput& input, DecodeBudget& budget) {
  const qpdf_offset_t size = input.Size();
  const qpdf_offset_t header = HeaderOffset(input);
  auto start = LastStartXref(input, size);
  // Offsets already taken up, which ends a loop of /Prev entries and limits the walk to 4096
  // sections.
  std::set<long long> seen;
  std::vector<long long> pending;
  if (start) pending.push_back(*start);
  // qpdf follows /Prev from each section, and a table's /XRefStm; so does
  // this, over tables it finds the trailer of as qpdf does.
  while (!pending.empty()) {
    const long long offset = pending.back();
    pending.pop_back();
    // Offsets count from the header, which need not be at the file's first byte. One that is out
    // of range is skipped and does not fail the check.
    if (offset < 0 || header + offset >= size || !seen.insert(offset).second || seen.size() > 4096)
      continue;
    const qpdf_offset_t at = header + offset;
    std::string scratch;
    const std::string_view head = input.Bytes(at, 16, scratch);
    if (head.substr(0, 4) == "xref") {
      // The trailer: the first "trailer" after the table.
      for (qpdf_offset_t from = at; from < size;) {
        const std::string_view piece = input.Bytes(from, std::size_t{64} * 1024, scratch);
        if (piece.size() < 7) break;
        const std::size_t found = piece.find("trailer");
        if (found == std::string_view::npos) {
          // Six bytes are read again, one less than "trailer" has, so a word split between pieces
          // is still found.
          from += static_cast<qpdf_offset_t>(piece.size() - 6);
          continue;
        }
        // Read anew from just after the word, so a dictionary near the end of the piece is not cut
        // short there.
        const std::string_view rest = input.Bytes(from + static_cast<qpdf_offset_t>(found) + 7,
                                                  std::size_t{64} * 1024, scratch);
        RawLexer lexer(rest);
        auto trailer = ParseRawValue(lexer);
        if (trailer) {
          for (const char* key : {"/Prev", "/XRefStm"}) {
            const RawValue* value = trailer->Get(key);
            if (value && value->kind == RawValue::kInteger) pending.push_back(value->integer);
          }
        }
        break;
      }
      continue;
    }
    std::optional<long long> prev;
    if (!XrefStreamFits(input, at, size, budget, &prev)) return false;
    if (prev) pending.push_back(*prev);
  }
  return true;
}

bool ObjectStreamsFit(QPDF& pdf, DecodeBudget& budget,
                      const std::map<QPDFObjGen, QPDFXRefEntry>* table) {
  // Many objects share one object stream; the set makes each stream decoded and charged once.
  std::set<int> streams;
  std::map<QPDFObjGen, QPDFXRefEntry> copy;
  if (!table) {
    copy = pdf.getXRefTable();
    table = &copy;
  }
  // Type 2 marks an object kept inside an object stream, and the entry names that stream.
  for (const auto& entry : *table)
    if (entry.second.getType() == 2) streams.insert(entry.second.getObjStreamNumber());
  for (int number : streams) {
    bool over = false;
    std::size_t size = 0;
    // Object streams have generation 0. The data is counted and not kept, so the check does not
    // hold it in memory.
    auto decoded = DecodeBounded(pdf.getObject(number, 0),
                                 std::min(kMaxDecodedStream, budget.left()), &size, false, &over);
    if (over || (decoded && !budget.Take(size))) return false;
  }
  return true;
}

}  // namespace dosu
