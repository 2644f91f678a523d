// DOSU's one reader of raw object bytes: the objects of a file read by
// number from their bytes (raw_lexer.h, raw_value.h), without qpdf parsing
// them. It serves every look at bytes as they stand: which entries of a page
// tree are pages, the added file's objects copied from their bytes
// (object_bytes.h), the numbers a document uses, and the merged file read
// back before it is reported.
//
// A file is read either with the cross-reference data qpdf read of it (qpdf
// rebuilt that of a damaged file, and its object streams are decoded, and
// decrypted, through qpdf), or on its own, its cross-reference chain read
// here from its last startxref as a reader does. Object streams are decoded
// within a DecodeBudget of the reader's own (decode_limits.h).
#ifndef DOSU_RAW_OBJECTS_H
#define DOSU_RAW_OBJECTS_H

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <qpdf/Types.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include "dosu/io/file_input.h"
#include "dosu/open/crypt.h"
#include "dosu/open/decode_limits.h"
#include "dosu/open/raw_value.h"

namespace dosu {

// Where an object of a file is, as its cross-reference data says.
struct RawEntry {
  enum Type : unsigned char { kFree, kAt, kInStream };
  RawEntry() = default;
  RawEntry(Type type, long long where, int index) : where(where), index(index), type(type) {}
  // (In this order 16 bytes, not 24: a table holds one for each object.)
  long long where = 0;  // the offset, or the number of the object stream holding it
  int index = 0;        // the generation, or the index in that object stream
  Type type = kFree;
  bool operator==(const RawEntry& other) const {
    return type == other.type && where == other.where && index == other.index;
  }
};

// The entries of a chain by object number: in a table for the numbers a
// file uses, which run from 1 up to about its count of objects, and in a map
// for any far above them (a number a damaged file puts far out costs no
// table that long).
class RawXref {
 public:
  // The entry for `number`; null where there is none.
  const RawEntry* Find(int number) const {
    if (number >= 0 && static_cast<std::size_t>(number) < table_.size() && present_[number])
      return &table_[number];
    // (A number entered in the map stays there when the table grows past it.)
    if (far_.empty()) return nullptr;
    auto found = far_.find(number);
    return found == far_.end() ? nullptr : &found->second;
  }
  RawEntry* Find(int number) {
    return const_cast<RawEntry*>(static_cast<const RawXref&>(*this).Find(number));
  }
  // Enters `entry` for `number` unless it has one already: sections are
  // read from the newest, whose entries stand.
  void Insert(int number, const RawEntry& entry);
  void Clear();
  std::size_t size() const { return count_; }
  // Each number with its entry, in no given order.
  template <typename Visit>
  void ForEach(const Visit& visit) const {
    for (std::size_t number = 0; number < table_.size(); ++number)
      if (present_[number]) visit(static_cast<int>(number), table_[number]);
    for (const auto& [number, entry] : far_) visit(number, entry);
  }

 private:
  std::vector<RawEntry> table_;
  std::vector<bool> present_;  // which entries of the table are there
  std::unordered_map<int, RawEntry> far_;
  std::size_t count_ = 0;
};

// One section of a cross-reference chain: a table with its trailer, or a
// stream.
struct RawSection {
  qpdf_offset_t offset = 0;
  bool stream = false;
  RawValue dictionary;  // the trailer, or the stream's dictionary
  std::optional<long long> prev;
  std::optional<long long> xref_stream;  // a table's /XRefStm
  std::optional<long long> size;         // /Size
};

class RawObjects {
 public:
  // The file qpdf read from `input` into `pdf`, read through the same input
  // (never at the same time as qpdf); null where its encryption is of a kind
  // the raw reader cannot apply.
  // qpdf's table, where the caller has it (qpdf gives a copy each time,
  // which for a large file costs as much as reading it), saves another.
  using QpdfXref = std::map<QPDFObjGen, QPDFXRefEntry>;
  static std::unique_ptr<RawObjects> Open(std::shared_ptr<FileInput> input, QPDF& pdf,
                                          const QpdfXref* table = nullptr);
  // The same, the file opened again from path; null where it cannot be.
  static std::unique_ptr<RawObjects> Open(const std::string& path, QPDF& pdf);
  // The file at path on its own; null where it cannot be opened or its
  // chain of cross-reference sections cannot be read whole. The chain starts
  // from the last startxref before `end` (-1: the file's end).
  static std::unique_ptr<RawObjects> OpenChain(const std::string& path, qpdf_offset_t end = -1);
  ~RawObjects();
  RawObjects(const RawObjects&) = delete;
  RawObjects& operator=(const RawObjects&) = delete;

  struct Object {
    int number = 0;
    int generation = 0;
    // The value's bytes as they stand (a stream's dictionary), and where they
    // are: at an offset of the file (counted from its start), or in an
    // object stream.
    std::string text;
    bool in_stream = false;
    qpdf_offset_t offset = 0;
    bool stream = false;
    // A stream's data as stored: where it starts in the file and its
    // /Length. Where /Length is no integer or "endstream" does not follow
    // that many bytes, the data runs, as qpdf recovers it, to the next
    // "endstream" or "endobj" (`length_recovered`); `length_known` is false
    // where there is none.
    qpdf_offset_t data = 0;
    std::size_t length = 0;
    bool length_known = false;
    bool length_recovered = false;
    // Where the value is a dictionary (a stream's always is): its entries,
    // read without their values, which are parsed when asked for.
    bool is_dictionary = false;
    RawDictionary dictionary;
    // The encryption of the object's strings; null for none.
    const Crypt* crypt = nullptr;

    // The whole value, parsed (for a stream, its dictionary).
    const RawValue& value() const;
    // An entry's value, parsed; nothing where there is none.
    std::optional<RawValue> Entry(std::string_view key) const;
    std::string_view EntryText(std::string_view key) const;
    bool Has(std::string_view key) const { return dictionary.Find(key) != nullptr; }
    std::optional<long long> Integer(std::string_view key) const;
    bool IsName(std::string_view key, std::string_view name) const;
    // An entry that is a reference, as (number, generation).
    std::optional<QPDFObjGen> Reference(std::string_view key) const;

    mutable std::shared_ptr<const RawValue> parsed;  // the value, once parsed
  };
  // The object numbered `number`, as its cross-reference entry puts it;
  // nothing where the entry is free or missing, or its bytes are no whole
  // object of that number and generation within the raw reader's bounds.
  std::optional<Object> Get(int number);
  // Whether the cross-reference data gives `number` a place.
  bool InUse(int number) const;
  // From now on an object not where the cross-reference data qpdf read says
  // is not there: qpdf is no longer asked to find it, which would rebuild
  // that data under a merge that read it as it was.
  void Freeze() { frozen_ = true; }
  // Takes the cross-reference data qpdf holds now, which qpdf rebuilt where
  // it met an object that was not where the data said; whether any entry
  // changed.
  bool Resync(QPDF& pdf, const QpdfXref* table = nullptr);
  // At least the highest object number a reference in the trailer or in any
  // object the cross-reference data places names (object streams included):
  // the file's bytes are scanned as text, and what looks like a reference
  // anywhere counts. Nothing where an object stream cannot be read.
  std::optional<int> HighestReference();
  const RawXref& xref() const { return xref_; }
  // The sections of the chain, the last first (OpenChain only).
  const std::vector<RawSection>& sections() const { return sections_; }
  // The trailer: the last section's dictionary, or qpdf's trailer as read.
  const RawValue& trailer() const { return trailer_; }
  // The file's size, and where its header starts (offsets count from it).
  qpdf_offset_t size() const { return size_; }
  qpdf_offset_t header() const { return header_; }
  FileInput& input() { return *input_; }

  // A stream's data as stored in the file (still encoded, decrypted where
  // the file is encrypted), at most `limit` bytes; nothing where it cannot
  // be read (its length unknown, or the file short).
  std::optional<std::string> StreamData(const Object& stream, std::size_t limit);
  // The decrypted form of an encrypted file's data; the data itself where
  // the file is not encrypted.
  const Crypt* crypt() const { return crypt_.get(); }

 private:
  explicit RawObjects(std::shared_ptr<FileInput> input);

  struct ObjectStream {
    std::string data;
    std::vector<std::pair<int, std::size_t>> offsets;  // number, offset of its value
    std::size_t first = 0;
  };
  std::optional<Object> Read(int number, const RawEntry& entry);
  std::optional<Object> ReadAt(int number, int generation, qpdf_offset_t offset);
  std::optional<Object> ReadInStream(int number, int stream, int index);
  const ObjectStream* Stream(int number);
  std::optional<std::string> DecodeStream(const Object& holder);
  std::optional<long long> LengthOf(const Object& stream);
  bool ReadChain(qpdf_offset_t end);
  std::optional<RawSection> ReadSection(qpdf_offset_t offset);
  bool ReadTable(qpdf_offset_t offset, RawSection& section);
  bool ReadEntries(qpdf_offset_t after_count, int first, int count,
                   std::vector<std::pair<int, RawEntry>>& entries, qpdf_offset_t* end);
  bool ReadStreamEntries(const Object& stream);
  void Insert(int number, RawEntry entry);

  std::shared_ptr<FileInput> input_;
  DecodeBudget budget_;  // for the object streams this reader decodes
  QPDF* pdf_ = nullptr;  // where object streams are decoded through qpdf
  qpdf_offset_t size_ = 0;
  qpdf_offset_t header_ = 0;
  RawXref xref_;
  std::vector<RawSection> sections_;
  RawValue trailer_;
  std::unique_ptr<Crypt> crypt_;
  int encrypt_number_ = 0;  // the /Encrypt dictionary's object, never encrypted
  bool frozen_ = false;
  // The object streams decoded last, kept for the objects after.
  std::map<int, std::shared_ptr<ObjectStream>> streams_;
  std::vector<int> stream_order_;
  std::string scratch_;
  int reading_ = 0;  // nested reads: an indirect /Length
};

// The object whose bytes start at `at` (absolute) in `input`, "n g obj" then
// its value and "endobj" or "stream", read without cross-reference data:
// `number` and `generation` are checked where not negative. A stream's
// length is known here only where /Length is a direct integer followed, past
// the data, by "endstream"; `crypt`, where set, decrypts its strings.
std::optional<RawObjects::Object> ReadObjectBytes(FileInput& input, qpdf_offset_t at,
                                                  qpdf_offset_t size, int number = -1,
                                                  int generation = -1,
                                                  const Crypt* crypt = nullptr);

// Whether "endstream" follows `end` (past an end of line).
bool EndstreamAt(FileInput& input, qpdf_offset_t end);

// The offset the last "startxref" within the file's last `window` bytes
// gives, as qpdf finds it (qpdf looks 1054 bytes back).
std::optional<qpdf_offset_t> LastStartXref(FileInput& input, qpdf_offset_t end,
                                           qpdf_offset_t window = 1054);

}  // namespace dosu

#endif  // DOSU_RAW_OBJECTS_H
