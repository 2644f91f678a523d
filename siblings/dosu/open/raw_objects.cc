/*
 * Reads PDF objects straight from a file's bytes by way of cross-reference entries, taken either
 * from a QPDF that has the file open or from the chain of sections parsed here. Get() looks a
 * number up in xref_ and reads the object at its file offset, or out of an object stream that is
 * decoded once and kept for a while. An object carries its own text, from which single entries or
 * the whole value are parsed on request. The entries must be in place before the first Get(), and
 * newer sections must be inserted before older ones, because the first entry for a number stays.
 */
#include "dosu/open/raw_objects.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string_view>

#include <qpdf/QPDFXRefEntry.hh>

namespace dosu {
namespace {

// The first look at an object; grown eightfold while the object runs on, up
// to the most bytes one object may take here (larger ones are left to qpdf).
constexpr std::size_t kFirstWindow = 2048;
// Growth is decided by the window just tried, so the sizes run 2 KiB, 16 KiB, 128 KiB, 1 MiB, 8
// MiB and 64 MiB: the last is the first to reach this value, and none follows it.
constexpr std::size_t kMaxObjectBytes = std::size_t{16} << 20;
// Object streams kept decoded for the objects after.
constexpr std::size_t kStreamsKept = 8;
// Sections a chain may hold before it is taken for a loop.
constexpr std::size_t kMaxSections = 4096;

// Tokens of a file read in pieces: a lexer over a window of the file, moved
// on when a token reaches its end.
class FileTokens {
 public:
  FileTokens(FileInput& input, qpdf_offset_t at, qpdf_offset_t size) : input_(input), size_(size) {
    Load(at);
  }

  // A token that touches the window's end may be cut there, so unless the file ends too, the
  // window is moved to start at that token and it is read again. A number at bytes 65534 to 65536
  // of the window, for example, comes back from offset 0 of the next. The end of the window itself
  // arrives as kEnd and is handled the same way.
  RawToken Next() {
    RawToken token = lexer_.Next();
    if (token.end >= view_.size() && base_ + static_cast<qpdf_offset_t>(view_.size()) < size_) {
      Load(base_ + static_cast<qpdf_offset_t>(token.start));
      token = lexer_.Next();
    }
    last_ = token;
    return token;
  }
  std::string_view Text(const RawToken& token) const { return lexer_.Text(token); }
  bool IsKeyword(const RawToken& token, std::string_view word) const {
    return lexer_.IsKeyword(token, word);
  }
  // Where a token starts in the file, and where the last one ends.
  qpdf_offset_t At(const RawToken& token) const {
    return base_ + static_cast<qpdf_offset_t>(token.start);
  }
  qpdf_offset_t End() const { return base_ + static_cast<qpdf_offset_t>(lexer_.last_end()); }
  // Goes on from `at`.
  void Seek(qpdf_offset_t at) { Load(at); }

 private:
  // Replacing the lexer also drops its position and any tokens it had peeked at; offsets count
  // from the new base_ from here on.
  void Load(qpdf_offset_t at) {
    base_ = at;
    view_ = input_.Bytes(at, kWindow, scratch_);
    lexer_ = RawLexer(view_);
  }

  static constexpr std::size_t kWindow = std::size_t{64} * 1024;
  FileInput& input_;
  qpdf_offset_t size_;
  qpdf_offset_t base_ = 0;
  std::string scratch_;
  std::string_view view_;
  RawLexer lexer_{std::string_view()};
  RawToken last_;
};

// Big-endian field of `width` bytes.
unsigned long long Field(const std::string& data, std::size_t at, int width) {
  unsigned long long value = 0;
  for (int i = 0; i < width; ++i)
    value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
  return value;
}

}  // namespace

// Looks in the last `window` bytes before `end`, so passing the end of an earlier revision finds
// that revision's pointer. The last "startxref" counts, because an update appended to a file
// brings its own. The number is returned as written; callers add header_ to it before reading.
// Nothing is returned where the word is not there, or where no integer of zero or more follows it.
std::optional<qpdf_offset_t> LastStartXref(FileInput& input, qpdf_offset_t end,
                                           qpdf_offset_t window) {
  const qpdf_offset_t from = std::max<qpdf_offset_t>(0, end - window);
  std::string scratch;
  const std::string_view tail = input.Bytes(from, static_cast<std::size_t>(end - from), scratch);
  const std::size_t at = tail.rfind("startxref");
  if (at == std::string_view::npos) return std::nullopt;
  RawLexer lexer(tail, at + 9);
  const RawToken token = lexer.Next();
  if (token.kind != RawToken::kInteger) return std::nullopt;
  auto offset = RawLexer::Integer(lexer.Text(token));
  if (!offset || *offset < 0) return std::nullopt;
  return *offset;
}

// The budget is sized through the member input_, as the parameter has been moved from by then;
// this needs input_ to be declared before budget_.
RawObjects::RawObjects(std::shared_ptr<FileInput> input)
    : input_(std::move(input)), budget_(input_->Size()) {
  size_ = input_->Size();
  header_ = HeaderOffset(*input_);
}

RawObjects::~RawObjects() = default;

std::unique_ptr<RawObjects> RawObjects::Open(const std::string& path, QPDF& pdf) {
  std::shared_ptr<FileInput> input = FileInput::Open(path);
  if (!input) return nullptr;
  return Open(std::move(input), pdf);
}

// Replaces all entries with qpdf's and tells whether anything changed. The kept object streams go
// as well, since their numbers may now stand for other data. Where no table is given, a copy is
// taken from pdf and held for the length of the call.
bool RawObjects::Resync(QPDF& pdf, const QpdfXref* table) {
  RawXref before = std::move(xref_);
  xref_.Clear();
  streams_.clear();
  stream_order_.clear();
  QpdfXref copy;
  if (!table) {
    copy = pdf.getXRefTable();
    table = &copy;
  }
  for (const auto& [og, entry] : *table) {
    RawEntry raw_entry;
    if (entry.getType() == 1) {
      // An entry's two numbers depend on its type: for kAt they are the file offset and the
      // generation, for kInStream the number of the holding stream and the position within it.
      raw_entry = {RawEntry::kAt, entry.getOffset(), og.getGen()};
    } else if (entry.getType() == 2) {
      raw_entry = {RawEntry::kInStream, entry.getObjStreamNumber(), entry.getObjStreamIndex()};
    } else {
      continue;
    }
    xref_.Insert(og.getObj(), raw_entry);
  }
  // Equal sizes and each new entry found unchanged among the old ones make the two tables the
  // same, as a number occurs once in each; no second pass the other way is needed.
  bool changed = before.size() != xref_.size();
  xref_.ForEach([&](int number, const RawEntry& entry) {
    const RawEntry* was = before.Find(number);
    changed = changed || !was || !(*was == entry);
  });
  return changed;
}

// Takes entries, trailer and encryption from an open QPDF. The trailer goes through text, so that
// it ends up as the same kind of value that OpenChain() reads from the file. A null result means
// the encryption cannot be applied here, and the caller has to do without this reader.
std::unique_ptr<RawObjects> RawObjects::Open(std::shared_ptr<FileInput> input, QPDF& pdf,
                                             const QpdfXref* table) {
  std::unique_ptr<RawObjects> raw(new RawObjects(std::move(input)));
  raw->pdf_ = &pdf;
  raw->Resync(pdf, table);
  const std::string trailer_text = pdf.getTrailer().unparse();
  RawLexer lexer(trailer_text);
  if (auto trailer = ParseRawValue(lexer)) raw->trailer_ = std::move(*trailer);
  try {
    raw->crypt_ = Crypt::Of(pdf);
  } catch (const std::runtime_error&) {
    return nullptr;  // an encryption this reader cannot apply
  }
  QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
  // ReadAt() hands out the object of this number without decrypting it, because the strings of an
  // encryption dictionary are not themselves encrypted.
  if (encrypt.isIndirect()) raw->encrypt_number_ = encrypt.getObjectID();
  return raw;
}

// Opens a file without qpdf, from its own chain of sections. A negative `end` means the end of the
// file; another value reads the file as it stood when it ended there. With pdf_ unset, Get() has
// no second source and DecodeStream() decodes from the bytes read here.
std::unique_ptr<RawObjects> RawObjects::OpenChain(const std::string& path, qpdf_offset_t end) {
  std::shared_ptr<FileInput> input = FileInput::Open(path);
  if (!input) return nullptr;
  std::unique_ptr<RawObjects> raw(new RawObjects(input));
  if (!raw->ReadChain(end < 0 ? raw->size_ : end)) return nullptr;
  // A chain that was read holds at least one section, and the first is the newest, so its trailer
  // speaks for the file.
  raw->trailer_ = raw->sections_.front().dictionary;
  if (const RawValue* encrypt = raw->trailer_.Get("/Encrypt")) {
    RawValue dictionary = *encrypt;
    if (encrypt->kind == RawValue::kReference) {
      // crypt_ is still unset at this point, so the strings of the encryption dictionary come back
      // just as the file has them, which is what deriving the key needs.
      auto object = raw->Get(static_cast<int>(encrypt->integer));
      if (!object) return nullptr;
      dictionary = object->value();
    }
    const RawValue* id = raw->trailer_.Get("/ID");
    raw->crypt_ = Crypt::Of(dictionary, id ? *id : RawValue());
    if (!raw->crypt_) return nullptr;
    // For a dictionary written directly in the trailer, 0 is the number of no object, so ReadAt()
    // decrypts whatever it reads.
    raw->encrypt_number_ =
        encrypt->kind == RawValue::kReference ? static_cast<int>(encrypt->integer) : 0;
  }
  return raw;
}

// Free entries are held in the table like others, so finding a number is not enough: both an
// unknown and a freed one give false.
bool RawObjects::InUse(int number) const {
  const RawEntry* found = xref_.Find(number);
  return found && found->type != RawEntry::kFree;
}

std::optional<RawObjects::Object> RawObjects::Read(int number, const RawEntry& entry) {
  if (entry.type == RawEntry::kAt) return ReadAt(number, entry.index, entry.where);
  if (entry.type == RawEntry::kInStream) {
    // For an object in a stream, `where` is the stream's object number and must fit an int before
    // it is narrowed.
    if (entry.where <= 0 || entry.where > INT_MAX) return std::nullopt;
    return ReadInStream(number, static_cast<int>(entry.where), entry.index);
  }
  return std::nullopt;
}

// Reads an object by number, and where that fails at a file offset, lets qpdf try and takes over
// the entry qpdf ends up with. Nothing is returned for an unknown or free number. The second try
// is left out without a QPDF, when frozen_ is set, and for objects in streams. An entry may thus
// change during a call that looks like a plain lookup.
std::optional<RawObjects::Object> RawObjects::Get(int number) {
  RawEntry* found = xref_.Find(number);
  if (!found) return std::nullopt;
  auto object = Read(number, *found);
  if (object || !pdf_ || frozen_ || found->type != RawEntry::kAt) return object;
  // qpdf rebuilds a damaged file's cross-reference data when it first
  // reads an object that is not where the data says: the object qpdf read,
  // where qpdf then has it.
  try {
    // Called for its effect: asking for the type makes qpdf resolve the object, and with that
    // repair its table if it must. For a kAt entry, index is the generation.
    pdf_->getObject(number, found->index).getTypeCode();
    for (const auto& [og, entry] : pdf_->getXRefTable()) {
      if (og.getObj() != number) continue;
      RawEntry now;
      if (entry.getType() == 1) {
        now = {RawEntry::kAt, entry.getOffset(), og.getGen()};
      } else if (entry.getType() == 2) {
        now = {RawEntry::kInStream, entry.getObjStreamNumber(), entry.getObjStreamIndex()};
      }
      // The same entry would fail the same way again, so there is nothing more to try.
      if (now == *found) return std::nullopt;
      *found = now;
      return Read(number, now);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the file, so it is passed on; other exceptions
    // count as an object that cannot be read.
    throw;
  } catch (...) {
  }
  return std::nullopt;
}

// Where qpdf takes stream data to end when its /Length does not hold: at
// the next "endstream" or "endobj" after its start.
static std::optional<qpdf_offset_t> RecoveredEnd(FileInput& input, qpdf_offset_t data,
                                                 qpdf_offset_t size) {
  std::string scratch;
  for (qpdf_offset_t from = data; from < size;) {
    const std::string_view piece = input.Bytes(from, std::size_t{64} * 1024, scratch);
    if (piece.empty()) return std::nullopt;
    for (std::size_t at = piece.find("end"); at != std::string_view::npos;
         at = piece.find("end", at + 1)) {
      const std::string_view rest = piece.substr(at);
      // Fewer than nine bytes are left in a full piece, so either word may be cut here. The step
      // below moves on by the piece less 8 bytes: an "end" at 65530 of one piece is found at 2 in
      // the next, which starts at 65528.
      if (rest.size() < 9 && piece.size() == std::size_t{64} * 1024) break;  // read on from here
      if (rest.substr(0, 9) == "endstream" || rest.substr(0, 6) == "endobj")
        return from + static_cast<qpdf_offset_t>(at);
    }
    // A piece shorter than asked for is the last of the file, and neither word was in it.
    if (piece.size() < std::size_t{64} * 1024) return std::nullopt;
    from += static_cast<qpdf_offset_t>(piece.size() - 8);
  }
  return std::nullopt;
}

// Tells whether a stream's /Length holds. White space and comments before the keyword are passed
// over, and the keyword must be a whole token, so "endstreamX" does not count. It looks at 64
// bytes, so the keyword has to follow closely.
bool EndstreamAt(FileInput& input, qpdf_offset_t end) {
  std::string scratch;
  const std::string_view bytes = input.Bytes(end, 64, scratch);
  RawLexer lexer(bytes);
  return lexer.IsKeyword(lexer.Next(), "endstream");
}

// Sets the length up to the found word, with any end of line before that word counted in. Where no
// word is found the stream is left as it was, with length_known false, and StreamData() then
// refuses it.
static void Recover(FileInput& input, qpdf_offset_t size, RawObjects::Object& stream) {
  if (auto end = RecoveredEnd(input, stream.data, size)) {
    stream.length = static_cast<std::size_t>(*end - stream.data);
    stream.length_known = stream.length_recovered = true;
  }
}

namespace {

std::optional<RawValue> Parse(std::string_view text, const Crypt* crypt, int number, int generation,
                              bool item = false) {
  RawLexer lexer(text);
  if (!crypt) return ParseRawValue(lexer, nullptr, item);
  const QPDFObjGen og(number, generation);
  // Strings are encrypted under the number and generation of the object that holds them, so both
  // go into each call; false marks a string, where StreamData() passes true. A string that cannot
  // be decrypted becomes empty instead of failing the whole value.
  const std::function<std::string(std::string)> decrypt = [crypt, og](const std::string& bytes) {
    auto clear = crypt->Decrypt(og, bytes, false);
    return clear ? std::move(*clear) : std::string();
  };
  return ParseRawValue(lexer, &decrypt, item);
}

}  // namespace

// Parses the text on first use and keeps the result. For an encrypted file this is the place where
// the strings of the whole value are decrypted; the object's text stays as the file has it.
const RawValue& RawObjects::Object::value() const {
  if (!parsed) {
    auto value = Parse(text, crypt, number, generation);
    // (Read only where the bytes parsed, so this finds a value.)
    parsed = std::make_shared<const RawValue>(value ? std::move(*value) : RawValue());
  }
  return *parsed;
}

// The view points into this object's text and lasts no longer than that. An absent key gives an
// empty view, which the readers below take for no value.
std::string_view RawObjects::Object::EntryText(std::string_view key) const {
  const RawDictionary::Entry* entry = dictionary.Find(key);
  if (!entry) return {};
  return std::string_view(text).substr(entry->begin, entry->end - entry->begin);
}

std::optional<RawValue> RawObjects::Object::Entry(std::string_view key) const {
  if (!is_dictionary) return std::nullopt;
  const std::string_view bytes = EntryText(key);
  if (bytes.empty()) return std::nullopt;
  // Read as an item of the dictionary: "n g R" a reference.
  return Parse(bytes, crypt, number, generation, true);
}

// The entry must be one integer and nothing more. "12 0 R" is therefore refused, which lets
// LengthOf() tell a direct /Length from a reference.
std::optional<long long> RawObjects::Object::Integer(std::string_view key) const {
  const std::string_view bytes = EntryText(key);
  RawLexer lexer(bytes);
  const RawToken token = lexer.Next();
  if (token.kind != RawToken::kInteger || lexer.Next().kind != RawToken::kEnd) return std::nullopt;
  return RawLexer::Integer(lexer.Text(token));
}

// Compares the decoded name, with its "/", so "/X#52ef" in the file matches "/XRef".
bool RawObjects::Object::IsName(std::string_view key, std::string_view name) const {
  const std::string_view bytes = EntryText(key);
  RawLexer lexer(bytes);
  const RawToken token = lexer.Next();
  return token.kind == RawToken::kName && RawLexer::Name(lexer.Text(token)) == name;
}

std::optional<QPDFObjGen> RawObjects::Object::Reference(std::string_view key) const {
  const std::string_view bytes = EntryText(key);
  RawLexer lexer(bytes);
  // Declarators are evaluated from left to right, so the three tokens come in the order of the
  // text; as arguments of one call they might not.
  const RawToken n = lexer.Next(), g = lexer.Next(), r = lexer.Next();
  if (n.kind != RawToken::kInteger || g.kind != RawToken::kInteger || !lexer.IsKeyword(r, "R"))
    return std::nullopt;
  auto number = RawLexer::Integer(lexer.Text(n));
  auto generation = RawLexer::Integer(lexer.Text(g));
  if (!number || !generation || *number <= 0 || *number > INT_MAX || *generation < 0 ||
      *generation > INT_MAX)
    return std::nullopt;
  return QPDFObjGen(static_cast<int>(*number), static_cast<int>(*generation));
}

// Reads the object that starts at file offset `at`, header included. A negative number or
// generation accepts whatever the header says; otherwise both must agree with it, which catches an
// entry that points at another object. With a crypt the strings stay encrypted in the text and are
// decrypted when parsed. A stream's data is located, not read.
std::optional<RawObjects::Object> ReadObjectBytes(FileInput& input, qpdf_offset_t at,
                                                  qpdf_offset_t size, int number, int generation,
                                                  const Crypt* crypt) {
  if (at < 0 || at >= size) return std::nullopt;
  std::string scratch;
  for (std::size_t window = kFirstWindow;; window *= 8) {
    const std::string_view view = input.Bytes(at, window, scratch);
    // A view shorter than the window means the file ended, and a larger window would bring nothing
    // more.
    const bool whole = view.size() < window;  // the file ends within the window
    const bool grow = !whole && window < kMaxObjectBytes;
    RawLexer lexer(view);
    const RawToken first = lexer.Next(), second = lexer.Next(), keyword = lexer.Next();
    if (first.kind != RawToken::kInteger || second.kind != RawToken::kInteger ||
        !lexer.IsKeyword(keyword, "obj")) {
      // Running out of tokens may be the window's doing, so a larger one is tried; any other token
      // here shows that no object starts at this offset.
      if (grow && keyword.kind == RawToken::kEnd) continue;
      return std::nullopt;
    }
    auto found_number = RawLexer::Integer(lexer.Text(first));
    auto found_generation = RawLexer::Integer(lexer.Text(second));
    if (!found_number || !found_generation || *found_number <= 0 || *found_number > INT_MAX ||
        *found_generation < 0 || *found_generation > INT_MAX ||
        (number >= 0 && *found_number != number) ||
        (generation >= 0 && *found_generation != generation))
      return std::nullopt;
    RawObjects::Object object;
    object.number = static_cast<int>(*found_number);
    object.generation = static_cast<int>(*found_generation);
    object.offset = at;
    object.crypt = crypt;
    const std::size_t value_start = lexer.SkipSpace();
    bool read = false;
    std::optional<RawValue> value;
    if (lexer.Peek(0).kind == RawToken::kDictOpen) {
      read = object.dictionary.Read(lexer);
      object.is_dictionary = read;
    } else {
      value = ParseRawValue(lexer);
      read = value.has_value();
    }
    const RawToken after = read ? lexer.Next() : RawToken();
    // A value that does not parse, or that has nothing after it, may simply be cut by the window.
    // The next round starts again from the object's first byte with a larger window, so nothing is
    // carried over from this one.
    if ((!read || after.kind == RawToken::kEnd) && grow) continue;
    if (!read) return std::nullopt;
    const std::size_t value_end = after.kind == RawToken::kEnd ? view.size() : after.start;
    // Copied, because the view goes with this call while the object outlives it. A dictionary's
    // entry positions were counted in the view and are moved by value_start to match.
    object.text.assign(view.substr(value_start, value_end - value_start));
    while (!object.text.empty() &&
           RawLexer::IsSpace(static_cast<unsigned char>(object.text.back())))
      object.text.pop_back();
    if (object.is_dictionary) {
      object.dictionary.Shift(value_start);  // counted in the text
    } else if (!crypt) {
      // This value was parsed without decrypting, so it is kept just where there is no crypt.
      // Otherwise value() parses the text again with the strings decrypted.
      object.parsed = std::make_shared<const RawValue>(std::move(*value));
    }
    if (!lexer.IsKeyword(after, "stream")) return object;  // "endobj", or damage qpdf reads past
    // Stream data can follow a dictionary alone.
    if (!object.is_dictionary) return std::nullopt;
    object.stream = true;
    // The data starts after the keyword's end of line.
    std::size_t data = after.end;
    // Takes one end of line, be it CR LF, LF or CR. After "\n\n" the second LF is already data, so
    // this must not become a loop over white space.
    if (data < view.size() && view[data] == '\r') ++data;
    if (data < view.size() && view[data] == '\n') ++data;
    object.data = at + static_cast<qpdf_offset_t>(data);
    auto length = object.Integer("/Length");
    // Comparing with what is left of the file, instead of adding first, keeps a huge /Length from
    // overflowing the sum. The length counts as known once "endstream" is really found behind it.
    if (length && *length >= 0 && *length < size - object.data) {
      object.length = static_cast<std::size_t>(*length);
      object.length_known = EndstreamAt(input, object.data + *length);
    }
    // An indirect /Length is for the caller to resolve first.
    if (!object.length_known && !object.Reference("/Length")) Recover(input, size, object);
    return object;
  }
}

// Reads an object at an offset counted from the header and settles the length of a stream.
// Resolving an indirect /Length comes back here through LengthOf() and Get(), so a stream whose
// /Length names itself would recurse without end; reading_ lets three calls nest and refuses the
// fourth.
std::optional<RawObjects::Object> RawObjects::ReadAt(int number, int generation,
                                                     qpdf_offset_t offset) {
  if (offset < 0 || reading_ > 2) return std::nullopt;
  ++reading_;
  struct Depth {
    int& depth;
    // Runs on each way out, exceptions included, so that a failed read does not leave the depth
    // raised for later ones.
    ~Depth() { --depth; }
  } depth{reading_};
  const bool decrypting = crypt_ && number != encrypt_number_;
  auto object = ReadObjectBytes(*input_, header_ + offset, size_, number, generation,
                                decrypting ? crypt_.get() : nullptr);
  if (!object || !object->stream || object->length_known) return object;
  // An indirect /Length.
  auto length = LengthOf(*object);
  // The same test as for a direct /Length. Where it fails, the search for the closing word decides
  // the length.
  if (length && *length >= 0 && *length < size_ - object->data) {
    object->length = static_cast<std::size_t>(*length);
    object->length_known = EndstreamAt(*input_, object->data + *length);
  }
  if (!object->length_known) Recover(*input_, size_, *object);
  return object;
}

// A reference counts only if the object found has the same generation and is a plain integer; a
// reference to yet another reference is not followed.
std::optional<long long> RawObjects::LengthOf(const Object& stream) {
  if (auto length = stream.Integer("/Length")) return length;
  auto reference = stream.Reference("/Length");
  if (!reference) return std::nullopt;
  auto object = Get(reference->getObj());
  if (!object || object->generation != reference->getGen() ||
      object->value().kind != RawValue::kInteger)
    return std::nullopt;
  return object->value().integer;
}

// Gives the stored bytes, decrypted but with their filters still applied. `limit` is held against
// the stored length, before anything is read. A read that comes up short gives nothing rather than
// part of the data.
std::optional<std::string> RawObjects::StreamData(const Object& stream, std::size_t limit) {
  if (!stream.stream || !stream.length_known || stream.length > limit) return std::nullopt;
  std::string scratch;
  const std::string_view bytes = input_->Bytes(stream.data, stream.length, scratch);
  if (bytes.size() != stream.length) return std::nullopt;
  std::string data(bytes);
  // Left as they are: objects out of object streams, which were decrypted with their holder;
  // cross-reference streams, which are never encrypted; and metadata where the encryption leaves
  // it clear.
  if (crypt_ && !stream.in_stream && !stream.IsName("/Type", "/XRef") &&
      !(crypt_->clear_metadata() && stream.IsName("/Type", "/Metadata")))
    return crypt_->Decrypt(QPDFObjGen(stream.number, stream.generation), data, true);
  return data;
}

// Both ways stop at `limit`, the lesser of the bound for one stream and what is left of the
// budget. The decoded size is then charged to the budget, which all streams decoded by this reader
// share, so many small streams cannot add up to an unbounded amount.
std::optional<std::string> RawObjects::DecodeStream(const Object& holder) {
  const std::size_t limit = std::min(kMaxDecodedStream, budget_.left());
  std::optional<std::string> data;
  if (pdf_) {
    std::size_t size = 0;
    data = DecodeBounded(pdf_->getObject(holder.number, holder.generation), limit, &size);
  } else {
    auto raw = StreamData(holder, static_cast<std::size_t>(size_));
    if (!raw) return std::nullopt;
    data = DecodeBounded(holder.text, *raw, limit);
  }
  if (!data || !budget_.Take(data->size())) return std::nullopt;
  return data;
}

// Decodes an object stream and reads its table of numbers and offsets. The pointer belongs to
// streams_ and holds until a later call drops that stream or Resync() clears them all, so it must
// not be kept across other reads. A bad table refuses the whole stream, and a refused stream is
// not remembered.
const RawObjects::ObjectStream* RawObjects::Stream(int number) {
  auto kept = streams_.find(number);
  if (kept != streams_.end()) return kept->second.get();
  auto holder = Get(number);
  // An object stream may not lie inside another one; refusing that here also stops two streams
  // from naming each other as holder.
  if (!holder || !holder->stream || holder->in_stream) return nullptr;
  const auto count = holder->Integer("/N");
  const auto first = holder->Integer("/First");
  if (!count || !first || *count < 0 || *first < 0) return nullptr;
  auto data = DecodeStream(*holder);
  if (!data || static_cast<std::size_t>(*first) > data->size()) return nullptr;
  auto stream = std::make_shared<ObjectStream>();
  stream->first = static_cast<std::size_t>(*first);
  // The lexer sees just the bytes before /First, so an /N that is too large runs into kEnd and
  // fails instead of reading objects as table pairs.
  RawLexer lexer(std::string_view(*data).substr(0, stream->first));
  for (long long i = 0; i < *count; ++i) {
    const RawToken n = lexer.Next(), offset = lexer.Next();
    auto object = RawLexer::Integer(lexer.Text(n));
    auto at = RawLexer::Integer(lexer.Text(offset));
    if (n.kind != RawToken::kInteger || offset.kind != RawToken::kInteger || !object || !at ||
        *object <= 0 || *object > INT_MAX || *at < 0)
      return nullptr;
    stream->offsets.emplace_back(static_cast<int>(*object), static_cast<std::size_t>(*at));
  }
  stream->data = std::move(*data);
  // The stream that came in first goes first, however often it was used since.
  if (stream_order_.size() >= kStreamsKept) {
    streams_.erase(stream_order_.front());
    stream_order_.erase(stream_order_.begin());
  }
  stream_order_.push_back(number);
  return streams_.emplace(number, std::move(stream)).first->second.get();
}

// The table must have this very number at `index`; an entry that disagrees with the stream gives
// nothing. Strings need no decrypting here, so the object is given no crypt.
std::optional<RawObjects::Object> RawObjects::ReadInStream(int number, int stream, int index) {
  const ObjectStream* holder = Stream(stream);
  if (!holder || index < 0 || static_cast<std::size_t>(index) >= holder->offsets.size() ||
      holder->offsets[static_cast<std::size_t>(index)].first != number)
    return std::nullopt;
  // Offsets count from /First. With /First 20 and the table "11 0 12 15", object 12 has index 1
  // and starts at 20 + 15 = 35.
  const std::size_t start = holder->first + holder->offsets[static_cast<std::size_t>(index)].second;
  if (start > holder->data.size()) return std::nullopt;
  RawLexer lexer(holder->data, start);
  const std::size_t value_start = lexer.SkipSpace();
  Object object;
  object.number = number;
  object.in_stream = true;
  // For an object in a stream this field holds the stream's number, not a place in the file.
  object.offset = stream;
  if (lexer.Peek(0).kind == RawToken::kDictOpen) {
    if (!object.dictionary.Read(lexer)) return std::nullopt;
    object.is_dictionary = true;
    // last_end() is the end of the last token taken, so tokens merely peeked at do not lengthen
    // the text.
    object.text = holder->data.substr(value_start, lexer.last_end() - value_start);
    object.dictionary.Shift(value_start);
    return object;
  }
  auto value = ParseRawValue(lexer);
  if (!value) return std::nullopt;
  object.text = holder->data.substr(value_start, lexer.last_end() - value_start);
  object.parsed = std::make_shared<const RawValue>(std::move(*value));
  return object;
}

void RawObjects::Insert(int number, RawEntry entry) { xref_.Insert(number, entry); }

// The first entry for a number stays and later ones are ignored. Sections are read from newest to
// oldest, so an older revision cannot override a newer one; to replace an entry, it has to be
// changed in place or the table cleared first.
void RawXref::Insert(int number, const RawEntry& entry) {
  if (number < 0 || Find(number)) return;
  const std::size_t at = static_cast<std::size_t>(number);
  // The table reaches as far as twice the entries it holds.
  const std::size_t reach = std::max<std::size_t>(4096, 2 * (count_ + 1));
  if (at >= table_.size() && at < reach) {
    // Doubling keeps inserts in rising order cheap. From an empty table, number 5 makes 6 slots
    // and number 6 then makes 12.
    table_.resize(std::min(reach, std::max(at + 1, table_.size() * 2)));
    present_.resize(table_.size());
  }
  if (at < table_.size()) {
    table_[at] = entry;
    present_[at] = true;
  } else {
    far_.emplace(number, entry);
  }
  ++count_;
}

void RawXref::Clear() {
  table_.clear();
  present_.clear();
  far_.clear();
  count_ = 0;
}

namespace {

// The highest number a reference ("n g R") among the tokens names, up to the
// end of the object ("endobj" or "stream") or of the bytes.
void ScanReferences(RawLexer& lexer, long long& highest) {
  long long before_last = -1, last = -1;  // the two integers before, where they are
  for (;;) {
    const RawToken token = lexer.Next();
    switch (token.kind) {
      case RawToken::kEnd:
        return;
      case RawToken::kInteger: {
        // The two integers slide along: after "7 12 0" before_last is 12 and last is 0, so an "R"
        // next names 12. A negative or overflowing integer becomes -1 and can be no part of a
        // reference. The continue skips the reset at the loop's end, which other tokens reach.
        before_last = last;
        auto value = RawLexer::Integer(lexer.Text(token));
        last = value && *value >= 0 ? *value : -1;
        continue;
      }
      case RawToken::kKeyword: {
        const std::string_view word = lexer.Text(token);
        if (word == "R" && before_last >= 0 && last >= 0) highest = std::max(highest, before_last);
        if (word == "endobj" || word == "stream") return;
        break;
      }
      default:
        break;
    }
    before_last = last = -1;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The highest n of the text's "n g R" (white space between, R standing
// alone), by bytes: every digit run before a generation is taken whole, so
// that what a lexer would read as a reference is never missed. Where the
// text is a piece of a file and a reference may begin before it, sets
// *unsure.
long long HighestInText(std::string_view text, bool from_start, bool* unsure) {
  long long highest = 0;
  for (std::size_t r = text.find('R'); r != std::string_view::npos; r = text.find('R', r + 1)) {
    // An R that runs on into a longer word is no reference.
    if (r + 1 < text.size() && !IsSpace(text[r + 1]) && !std::strchr("()<>[]{}/%", text[r + 1]))
      continue;
    std::size_t i = r;
    // spaces() and digits() walk i to the left from the R and tell whether they passed anything.
    // digits() gives the end of the run, and 0 for none, which is free for that because a run ends
    // at 1 or later.
    auto spaces = [&] {
      const std::size_t from = i;
      while (i > 0 && IsSpace(text[i - 1])) --i;
      return i < from;
    };
    auto digits = [&] {
      const std::size_t end = i;
      while (i > 0 && IsDigit(text[i - 1])) --i;
      return i < end ? end : 0;
    };
    // Stops at the first part that does not fit, with i left there. For "12 0 R" i goes 5, 4, 3, 2
    // and then 0, and the digits from 0 to 2 give 12.
    const bool whole = spaces() && digits() && spaces();
    const std::size_t end = whole ? digits() : 0;
    // The walk used up the text before it, so digits may go on in the bytes before this piece. At
    // the start of the file there are none and the answer stands.
    if (i == 0 && !from_start) *unsure = true;
    if (!end) continue;
    long long n = 0;
    // Stops once n is past INT_MAX, so that a long run of digits cannot overflow;
    // HighestReference() caps the result.
    for (std::size_t k = i; k < end && n <= INT_MAX; ++k) n = n * 10 + (text[k] - '0');
    highest = std::max(highest, n);
  }
  return highest;
}

}  // namespace

// An upper bound for the object numbers in use by reference, from the trailer, the file's bytes
// and the decoded object streams. It gives nothing rather than a number that might be too low.
std::optional<int> RawObjects::HighestReference() {
  long long highest = 0;
  // Called for its side effect: it notes the number of a reference, and the text that
  // CanonicalText() builds is thrown away.
  const std::function<std::string(const RawValue&)> reference = [&](const RawValue& value) {
    highest = std::max(highest, value.integer);
    return std::string();
  };
  CanonicalText(trailer_, reference);
  // Gathered as a set first, so that a stream is scanned once however many objects it holds.
  std::set<int> streams;
  xref_.ForEach([&](int, const RawEntry& entry) {
    if (entry.type == RawEntry::kInStream && entry.where > 0 && entry.where <= INT_MAX)
      streams.insert(static_cast<int>(entry.where));
  });
  // The objects at offsets: every "n g R" in the file's text, stream data,
  // comments and old revisions included, which can only raise the number.
  // A scan of bytes costs a tenth of lexing each object.
  // Pieces overlap: a reference that may begin before a piece is in the
  // one before whole, unless white space runs past the overlap (then no
  // number is sure, and the file takes no update).
  std::string scratch;
  constexpr qpdf_offset_t kPiece = qpdf_offset_t{1} << 22, kOverlap = 4096;
  // The second piece starts at 4194304 and is read from 4190208, 4096 bytes earlier.
  for (qpdf_offset_t at = 0; at < size_; at += kPiece) {
    const qpdf_offset_t from = std::max<qpdf_offset_t>(0, at - kOverlap);
    const std::string_view view =
        input_->Bytes(from, static_cast<std::size_t>(std::min(size_, at + kPiece) - from), scratch);
    bool unsure = false;
    highest = std::max(highest, HighestInText(view, from == 0, &unsure));
    if (unsure) return std::nullopt;
  }
  for (int number : streams) {
    // References inside compressed streams do not show in the file's bytes. If one stream cannot
    // be read, its references are unknown, and so is the highest number.
    const ObjectStream* stream = Stream(number);
    if (!stream) return std::nullopt;
    RawLexer lexer(stream->data, stream->first);
    // ScanReferences() returns at each "endobj" or "stream" word, which may occur as stray words
    // here, so it is called again until the data ends.
    long long found = 0;
    while (lexer.Peek().kind != RawToken::kEnd) ScanReferences(lexer, found);
    highest = std::max(highest, found);
  }
  if (highest > INT_MAX) return INT_MAX;
  return static_cast<int>(highest);
}

// Follows /Prev from the newest section to the oldest, adding entries on the way; this order is
// what makes the newest entry win in Insert(). An offset seen before means a loop, and the chain
// is refused. After a failure the entries already added remain, so the reader must be dropped, as
// OpenChain() does.
bool RawObjects::ReadChain(qpdf_offset_t end) {
  auto start = LastStartXref(*input_, end);
  if (!start) return false;
  std::set<qpdf_offset_t> seen;
  for (std::optional<long long> at = *start; at;) {
    if (*at < 0 || !seen.insert(*at).second || seen.size() > kMaxSections) return false;
    auto section = ReadSection(*at);
    if (!section) return false;
    at = section->prev;
    sections_.push_back(std::move(*section));
  }
  return true;
}

// Reads one section, a table or a cross-reference stream, and adds its entries to xref_. The first
// token decides: the word "xref" starts a table, an integer the header of a stream object.
// `offset` counts from the header, as offsets in the file do.
std::optional<RawSection> RawObjects::ReadSection(qpdf_offset_t offset) {
  const qpdf_offset_t at = header_ + offset;
  if (at >= size_) return std::nullopt;
  std::string scratch;
  const std::string_view start = input_->Bytes(at, 64, scratch);
  RawLexer lexer(start);
  const RawToken first = lexer.Next();
  RawSection section;
  section.offset = offset;
  if (lexer.IsKeyword(first, "xref")) {
    if (!ReadTable(offset, section)) return std::nullopt;
  } else if (first.kind == RawToken::kInteger) {
    auto number = RawLexer::Integer(lexer.Text(first));
    const RawToken second = lexer.Next();
    auto generation = RawLexer::Integer(lexer.Text(second));
    if (!number || !generation || *number <= 0 || *number > INT_MAX || *generation < 0 ||
        *generation > INT_MAX)
      return std::nullopt;
    // The object's own header supplies number and generation, since no entry can be relied on for
    // it yet. Going to ReadAt() directly also leaves xref_ out of it.
    auto stream = ReadAt(static_cast<int>(*number), static_cast<int>(*generation), offset);
    if (!stream || !stream->stream || !stream->IsName("/Type", "/XRef") ||
        !ReadStreamEntries(*stream))
      return std::nullopt;
    section.stream = true;
    section.dictionary = stream->value();
  } else {
    return std::nullopt;
  }
  auto integer = [&](const char* key) -> std::optional<long long> {
    const RawValue* value = section.dictionary.Get(key);
    if (value && value->kind == RawValue::kInteger) return value->integer;
    return std::nullopt;
  };
  section.prev = integer("/Prev");
  section.size = integer("/Size");
  if (!section.stream) {
    section.xref_stream = integer("/XRefStm");
    if (section.xref_stream) {
      // A hybrid file's stream fills in what the table does not give.
      auto hidden = ReadSection(*section.xref_stream);
      // It has to be a stream. Its own /Prev is not followed, as the chain goes on from the
      // table's.
      if (!hidden || !hidden->stream) return std::nullopt;
    }
  }
  return section;
}

// Reads a subsection as one block of 20-byte lines. On false, `entries` is as it was before, so
// ReadTable() can read the same subsection again by tokens; *end is of use only on true. A count
// of 0 succeeds and adds nothing.
bool RawObjects::ReadEntries(qpdf_offset_t after_count, int first, int count,
                             std::vector<std::pair<int, RawEntry>>& entries, qpdf_offset_t* end) {
  // The subsection's line ends in one byte, then "nnnnnnnnnn ggggg n" and a
  // two-byte end of line an entry.
  std::string scratch;
  // Anything but an end of line right after the count, such as a space, sends the subsection to
  // the slower way.
  const std::string_view eol = input_->Bytes(after_count, 2, scratch);
  if (eol.empty() || (eol[0] != '\n' && eol[0] != '\r')) return false;
  const qpdf_offset_t start = after_count + (eol.size() == 2 && eol == "\r\n" ? 2 : 1);
  *end = start + 20 * static_cast<qpdf_offset_t>(count);
  const std::size_t bytes = 20 * static_cast<std::size_t>(count);
  const std::string_view block = input_->Bytes(start, bytes, scratch);
  if (block.size() != bytes) return false;
  const std::size_t before = entries.size();
  for (int i = 0; i < count; ++i) {
    const char* line = block.data() + 20 * static_cast<std::size_t>(i);
    long long position = 0;
    int generation = 0;
    // Bytes 0 to 9 are the offset, 11 to 15 the generation, 17 the letter and 18 to 19 the end of
    // line, with spaces at 10 and 16. "0000000017 00000 n" gives offset 17, generation 0. Ten and
    // five digits fit their types without a check.
    bool digits = line[10] == ' ' && line[16] == ' ';
    for (int d = 0; digits && d < 10; ++d) {
      digits = line[d] >= '0' && line[d] <= '9';
      position = position * 10 + (line[d] - '0');
    }
    for (int d = 11; digits && d < 16; ++d) {
      digits = line[d] >= '0' && line[d] <= '9';
      generation = generation * 10 + (line[d] - '0');
    }
    const bool end =
        (line[18] == ' ' || line[18] == '\r') && (line[19] == '\n' || line[19] == '\r');
    if (!digits || !end || (line[17] != 'n' && line[17] != 'f')) {
      entries.resize(before);
      return false;
    }
    entries.push_back({first + i, line[17] == 'n' ? RawEntry{RawEntry::kAt, position, generation}
                                                  : RawEntry{RawEntry::kFree, 0, 0}});
  }
  return true;
}

// Entries are collected first and go into xref_ once the trailer has been read too, so a table
// that breaks off adds none.
bool RawObjects::ReadTable(qpdf_offset_t offset, RawSection& section) {
  FileTokens tokens(*input_, header_ + offset, size_);
  tokens.Next();  // "xref"
  std::vector<std::pair<int, RawEntry>> entries;
  bool subsections = false;
  for (;;) {
    const RawToken token = tokens.Next();
    if (tokens.IsKeyword(token, "trailer")) {
      // A table of no subsection is none to qpdf, which then rebuilds the
      // file's cross-reference data.
      if (!subsections) return false;
      // The trailer's dictionary, read whole from where it starts.
      const qpdf_offset_t dictionary_at = tokens.At(token) + 7;
      std::string scratch;
      for (std::size_t window = kFirstWindow;; window *= 8) {
        const std::string_view view = input_->Bytes(dictionary_at, window, scratch);
        RawLexer lexer(view);
        auto value = ParseRawValue(lexer);
        // A dictionary cut by the window does not parse; it is tried again with a larger one until
        // the view comes up short or the bound is reached.
        if (!value && view.size() == window && window < kMaxObjectBytes) continue;
        if (!value || value->kind != RawValue::kDictionary) return false;
        section.dictionary = std::move(*value);
        break;
      }
      break;
    }
    const RawToken count = tokens.Next();
    auto first = RawLexer::Integer(tokens.Text(token));
    auto n = RawLexer::Integer(tokens.Text(count));
    // The count is held against the bytes left in the file before room is made for entries: with
    // 1000 bytes left, at most 55 entries are believed.
    if (token.kind != RawToken::kInteger || count.kind != RawToken::kInteger || !first || !n ||
        *first < 0 || *n < 0 || *first + *n > INT_MAX ||
        *n > (size_ - tokens.At(count)) / 18)  // no entry is shorter
      return false;
    subsections = true;
    // Entries as writers write them, twenty bytes each, are read as bytes;
    // any other spelling token by token.
    qpdf_offset_t end = 0;
    if (ReadEntries(tokens.End(), static_cast<int>(*first), static_cast<int>(*n), entries, &end)) {
      tokens.Seek(end);
      continue;
    }
    for (long long i = 0; i < *n; ++i) {
      const RawToken where = tokens.Next(), generation = tokens.Next(), kind = tokens.Next();
      auto position = RawLexer::Integer(tokens.Text(where));
      auto gen = RawLexer::Integer(tokens.Text(generation));
      if (where.kind != RawToken::kInteger || generation.kind != RawToken::kInteger || !position ||
          !gen || *gen < 0 || *gen > 65535)
        return false;
      const int number = static_cast<int>(*first + i);
      if (tokens.IsKeyword(kind, "n")) {
        entries.push_back({number, {RawEntry::kAt, *position, static_cast<int>(*gen)}});
      } else if (tokens.IsKeyword(kind, "f")) {
        entries.push_back({number, {RawEntry::kFree, 0, 0}});
      } else {
        return false;
      }
    }
  }
  // Object 0 is the head of the free list, never an object.
  for (auto& [number, entry] : entries)
    if (number > 0) Insert(number, entry);
  return true;
}

// Turns the rows of a cross-reference stream into entries. Rows before a bad one have been
// inserted by the time it returns false, so a failure has to end the whole chain.
bool RawObjects::ReadStreamEntries(const Object& stream) {
  const RawValue& dictionary = stream.value();
  const RawValue* widths = dictionary.Get("/W");
  const RawValue* size = dictionary.Get("/Size");
  if (!widths || widths->kind != RawValue::kArray || widths->items.size() != 3 || !size ||
      size->kind != RawValue::kInteger || size->integer < 0 || size->integer > INT_MAX)
    return false;
  int width[3];
  int row = 0;
  for (int i = 0; i < 3; ++i) {
    const RawValue& item = widths->items[static_cast<std::size_t>(i)];
    // Eight bytes is the most that Field() can hold.
    if (item.kind != RawValue::kInteger || item.integer < 0 || item.integer > 8) return false;
    width[i] = static_cast<int>(item.integer);
    row += width[i];
  }
  // Rows of no bytes would let any count pass the size check below with no data behind it.
  if (row == 0) return false;
  std::vector<std::pair<long long, long long>> ranges;
  if (const RawValue* index = dictionary.Get("/Index")) {
    if (index->kind != RawValue::kArray || index->items.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < index->items.size(); i += 2) {
      const RawValue& first = index->items[i];
      const RawValue& count = index->items[i + 1];
      if (first.kind != RawValue::kInteger || count.kind != RawValue::kInteger ||
          first.integer < 0 || count.integer < 0 || first.integer + count.integer > INT_MAX)
        return false;
      ranges.emplace_back(first.integer, count.integer);
    }
  } else {
    // Without /Index the rows run from object 0 up to /Size.
    ranges.emplace_back(0, size->integer);
  }
  unsigned long long rows = 0;
  for (const auto& range : ranges) rows += static_cast<unsigned long long>(range.second);
  // The data a stream of these rows holds, with room for a predictor's
  // byte a row.
  const unsigned long long expected = rows * static_cast<unsigned long long>(row + 1);
  const std::size_t limit = static_cast<std::size_t>(
      std::min<unsigned long long>({kMaxDecodedStream, budget_.left(), expected + 1024}));
  auto raw = StreamData(stream, static_cast<std::size_t>(size_));
  if (!raw) return false;
  auto data = DecodeBounded(stream.text, *raw, limit);
  // The data must cover the rows in full, which is what keeps the reads by Field() below inside
  // it.
  if (!data || !budget_.Take(data->size()) ||
      data->size() < rows * static_cast<unsigned long long>(row))
    return false;
  std::size_t at = 0;
  for (const auto& [first, count] : ranges) {
    // `at` moves in the loop's header, so the continue for object 0 still steps over its row.
    for (long long i = 0; i < count; ++i, at += static_cast<std::size_t>(row)) {
      // A type field of width 0 means type 1, while the other fields default to 0. With widths 1,
      // 2, 1 the row 01 01 2C 00 is type 1, offset 300, generation 0.
      const unsigned long long type = width[0] ? Field(*data, at, width[0]) : 1;
      const unsigned long long second =
          Field(*data, at + static_cast<std::size_t>(width[0]), width[1]);
      const unsigned long long third =
          Field(*data, at + static_cast<std::size_t>(width[0] + width[1]), width[2]);
      const int number = static_cast<int>(first + i);
      if (number == 0) continue;
      if (type == 0) {
        Insert(number, {RawEntry::kFree, 0, 0});
      } else if (type == 1) {
        // Checked before the casts, as an eight-byte field may exceed what the entry's signed
        // types hold.
        if (second > static_cast<unsigned long long>(LLONG_MAX) || third > 65535) return false;
        Insert(number, {RawEntry::kAt, static_cast<long long>(second), static_cast<int>(third)});
      } else if (type == 2) {
        // Here the second field is the holding stream's number, which cannot be 0, and the third
        // the index within it.
        if (second == 0 || second > INT_MAX || third > INT_MAX) return false;
        Insert(number,
               {RawEntry::kInStream, static_cast<long long>(second), static_cast<int>(third)});
      }
      // Other types are reserved: readers take them for null references.
    }
  }
  return true;
}

}  // namespace dosu
