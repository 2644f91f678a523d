// The document written as an incremental update: the bytes of its file as
// they stand, then the objects the merge changed or made, with the added
// file's objects under new numbers, then a cross-reference section of the
// kind the file's last one is, whose /Prev points at that one.
//
// What is written is found from the changed objects: every object they
// reach that the file does not hold already. The document's own objects keep
// their numbers; the added file's are numbered on from the document's first
// free number. A reference to one of the added file's page-tree nodes
// becomes null, as in a copy of its pages: the pages hang under the
// document's tree now.
//
// The added file's streams that the merge kept as they were are copied from
// its bytes, renumbered (object_bytes.h); every other object is written from
// qpdf's. Where the section is a stream, the
// objects that are no streams go into object streams, as a file with such a
// section most likely holds its own. Where the document is encrypted, every
// string and stream the update writes is encrypted with the document's key,
// as its own revisions are (and no stream is copied from the added file's
// bytes, which are not).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "dosu/document.h"
#include "dosu/dosu.h"
#include "dosu/io/file_input.h"
#include "dosu/io/file_output.h"
#include "dosu/io/posix_calls.h"
#include "dosu/merge/objects.h"
#include "dosu/write/object_bytes.h"
#include "dosu/write/object_text.h"
#include "dosu/write/update_xref.h"

namespace dosu {
namespace {}  // namespace

// By copy_file_range where the system can (no bytes pass through this
// process; a reflink where the file system has them), else by reading and
// writing.
bool CopyFileBytes(const std::string& path, qpdf_offset_t size, int fd) {
  const int in = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return false;
  loff_t at = 0;
  bool copied = true, by_kernel = true;
  while (copied && at < size) {
    const size_t left = static_cast<size_t>(size - at);
    if (by_kernel) {
      ssize_t n = posix::copy_file_range(in, &at, fd, nullptr, left, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      // Nothing copied yet and no copy in the kernel here: copied by hand.
      if (n < 0 && at == 0 &&
          (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
        by_kernel = false;
        continue;
      }
      copied = false;  // a failure, or the file ended early
      continue;
    }
    char buffer[1 << 16];
    ssize_t n = posix::pread(in, buffer, std::min(left, sizeof buffer), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      copied = false;
      continue;
    }
    for (ssize_t done = 0; copied && done < n;) {
      ssize_t w = posix::write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        copied = false;
      else
        done += w;
    }
    at += n;
  }
  posix::close(in);
  return copied;
}

namespace {

// Numbers and writes the update's objects.
class UpdateWriter {
 public:
  UpdateWriter(Document& document, FileOutput& output)
      : document_(document),
        update_(std::get<UpdateWrite>(document.way)),
        pdf_(*document.file.pdf),
        output_(output),
        position_(update_.base.size),
        packing_(update_.base.stream),
        crypt_(update_.crypt.get()) {
    next_number_ = update_.next_number;
    if (!document.added_files.empty()) added_file_ = &document.added_files.back();
    added_ = added_file_ ? added_file_->pdf.get() : nullptr;
  }

  // False where the update holds no object, and so no section.
  bool Write() {
    if (!update_.base.ends_with_eol) Put("\n");
    // The catalog declares the version where the added file's is higher.
    if (document_.opened_version < document_.version) {
      QPDFObjectHandle root = pdf_.getRoot();
      root.replaceKey("/Version", QPDFObjectHandle::newName(VersionName()));
      document_.changed_objects.insert(root.getObjGen());
    }
    OpenAddedBytes();
    for (const QPDFObjGen& changed : document_.changed_objects) {
      queue_.push_back({pdf_.getObject(changed), changed.getObj(), changed.getGen()});
    }
    // Writing an object queues the objects it reaches.
    WriteQueue();
    XrefTrailer trailer;
    trailer.entries = TrailerEntries();
    trailer.prev = update_.base.last_section;
    WriteQueue();  // what the trailer reaches (nothing, in a sound file)
    if (update_.raw_copy) WriteRawCopies(*update_.raw_copy);
    PackObjects();
    if (entries_.empty()) return false;
    trailer.size =
        std::max(entries_.empty() ? 0 : entries_.rbegin()->first + 1, update_.base.first_free);
    const qpdf_offset_t start = position_ - update_.base.header;
    if (update_.base.stream) {
      Put(XrefStream(next_number_++, entries_, trailer, start));
    } else {
      Put(XrefTable(entries_, trailer, start));
    }
    return true;
  }

 private:
  struct Pending {
    QPDFObjectHandle object;
    int number;
    int generation;
  };

  // The most objects in one object stream, as qpdf writes them.
  static constexpr std::size_t kPerObjectStream = 100;

  std::string VersionName() const {
    return "/" + std::to_string(document_.version.getMajor()) + "." +
           std::to_string(document_.version.getMinor());
  }

  void Put(const std::string& text) {
    output_.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    position_ += static_cast<qpdf_offset_t>(text.size());
  }

  void Put(const unsigned char* data, std::size_t size) {
    output_.write(data, size);
    position_ += static_cast<qpdf_offset_t>(size);
  }

  // The added file's streams are copied from its bytes where they stand as
  // qpdf read them: not where qpdf repaired the file, nor where it decrypted
  // it, nor into an encrypted document. Where the file cannot be read again,
  // they are written from qpdf's.
  void OpenAddedBytes() {
    if (!added_ || added_file_->repaired || update_.added_repaired || added_->isEncrypted() ||
        crypt_ || !added_file_->raw)
      return;
    bool warned = false;
    if (TakeWarnings(*added_, &warned)) throw std::bad_alloc();
    if (warned) return;
    for (const auto& [og, number] : update_.added_numbers) originals_.emplace(number, og);
    bytes_.emplace(*added_file_->raw, [this](QPDFObjGen original, const QPDFObjectHandle& now) {
      return CopiedReference(original, now);
    });
  }

  // The text of a reference to `object` in the update, queuing the object
  // where the update has to write it.
  std::string Reference(QPDFObjectHandle object) {
    const QPDFObjGen og = object.getObjGen();
    QPDF* owner = object.getOwningQPDF();
    if (owner == &pdf_) {
      // The added file's pages copied from its bytes are written apart.
      if (update_.raw_copy && update_.raw_copy->IsCopy(og.getObj()))
        return std::to_string(og.getObj()) + " 0 R";
      // The document's objects are in its file already; the ones the merge
      // changed are queued from the start, the ones it made when met.
      if (og.getObj() >= update_.base.first_free && written_.insert(og).second)
        queue_.push_back({object, og.getObj(), og.getGen()});
      return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
    }
    // The added file's objects, under the numbers the copy gave them; what
    // the copy did not number (a node of its page tree, an object it
    // lacks) is null there. Its streams are written from the added file;
    // the other objects (met in a stream's dictionary) from their copies in
    // the document, once.
    if (owner != added_ || !added_) throw std::logic_error("update: an object of another file");
    auto found = update_.added_numbers.find(og);
    if (found == update_.added_numbers.end()) return "null";
    if (!object.isStream()) return Reference(pdf_.getObject(found->second, 0));
    if (streams_.insert(og).second) queue_.push_back({object, found->second, 0});
    return std::to_string(found->second) + " 0 R";
  }

  // For a copy from the added file's bytes: the reference to `now`, where
  // it is the one that the file's reference to `original` became.
  std::optional<std::string> CopiedReference(QPDFObjGen original, QPDFObjectHandle now) {
    auto found = update_.added_numbers.find(original);
    const std::string became =
        found == update_.added_numbers.end() ? "null" : std::to_string(found->second) + " 0 R";
    std::string text;
    if (now.isIndirect()) {
      text = Reference(now);
    } else if (now.isNull()) {
      text = "null";
    } else {
      return std::nullopt;
    }
    if (text != became) return std::nullopt;
    return text;
  }

  // The added file's objects copied from its bytes (raw_copy.h).
  void WriteRawCopies(RawCopy& copy) {
    for (const RawCopy::Copy& object : copy.copies()) {
      auto written = copy.Write(object);
      if (!written) throw std::runtime_error("update: a copy no longer reads from its file");
      const Pending pending{QPDFObjectHandle(), object.number, 0};
      if (!written->stream) {
        Value(pending, std::move(written->text));
        continue;
      }
      Start(pending);
      Put(written->text + "\nstream\n");
      CopyData(copy.added(), written->data, written->length);
      Put("\nendstream\nendobj\n");
    }
  }

  void CopyData(RawObjects& file, qpdf_offset_t at, std::size_t length) {
    CopyInPieces(file, at, length, [this](std::string_view piece) {
      Put(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    });
  }

  void WriteQueue() {
    for (; done_ < queue_.size(); ++done_) WriteObject(queue_[done_]);
  }

  void WriteObject(Pending pending) {
    if (pending.object.isStream()) {
      if (!CopyStream(pending)) WriteStream(pending);
      return;
    }
    // An object in an object stream is encrypted with that stream.
    const bool packed = packing_ && pending.generation == 0;
    ObjectText writer([this](const QPDFObjectHandle& object) { return Reference(object); },
                      packed ? nullptr : Strings(pending));
    std::string text;
    writer.Direct(pending.object, text);
    Value(pending, std::move(text));
  }

  // How the strings of an object written on its own are stored.
  ObjectText::StringBytes Strings(const Pending& pending) const {
    if (!crypt_) return nullptr;
    const QPDFObjGen og(pending.number, pending.generation);
    return
        [crypt = crypt_, og](const std::string& bytes) { return crypt->Encrypt(og, bytes, false); };
  }

  // An added file's stream as its bytes stand, where they hold what qpdf
  // holds: its dictionary renumbered, and its data passed from file to file
  // in pieces, never held whole. Other objects are written from qpdf's
  // objects: with qpdf's parse of them done (the merge needs it), reading
  // their bytes again through qpdf's tokenizer costs more than writing
  // them, and gains nothing.
  bool CopyStream(const Pending& pending) {
    if (!bytes_) return false;
    auto original = originals_.find(pending.number);
    if (original == originals_.end()) return false;
    auto copy = bytes_->Take(original->second, pending.object);
    if (!copy) return false;
    Start(pending);
    Put(copy->text + "\nstream\n");
    bytes_->Data(copy->data, copy->length, output_);
    position_ += static_cast<qpdf_offset_t>(copy->length);
    Put("\nendstream\nendobj\n");
    return true;
  }

  void WriteStream(Pending pending) {
    ObjectText writer([this](const QPDFObjectHandle& object) { return Reference(object); },
                      Strings(pending));
    std::string text;
    std::shared_ptr<Buffer> data = pending.object.getRawStreamData();
    QPDFObjectHandle dictionary = pending.object.getDict();
    if (crypt_ && !(crypt_->clear_metadata() && IsName(dictionary.getKey("/Type"), "/Metadata"))) {
      const std::string stored = crypt_->Encrypt(
          QPDFObjGen(pending.number, pending.generation),
          std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), true);
      writer.StreamDictionary(dictionary, stored.size(), text);
      Start(pending);
      Put(text + "\nstream\n");
      Put(stored);
      Put("\nendstream\nendobj\n");
      return;
    }
    writer.StreamDictionary(dictionary, data->getSize(), text);
    Start(pending);
    Put(text + "\nstream\n");
    Put(data->getBuffer(), data->getSize());
    Put("\nendstream\nendobj\n");
  }

  // Records where a stream or an object outside object streams starts, and
  // writes its first line.
  void Start(const Pending& pending) {
    entries_[pending.number] = {false, position_ - update_.base.header, pending.generation};
    Put(std::to_string(pending.number) + " " + std::to_string(pending.generation) + " obj\n");
  }

  // An object that is no stream: into an object stream where the section
  // is a stream (only objects of generation 0 can be there), else on its
  // own.
  void Value(const Pending& pending, std::string text) {
    if (packing_ && pending.generation == 0) {
      packed_.emplace_back(pending.number, std::move(text));
      if (packed_.size() == kPerObjectStream) PackObjects();
      return;
    }
    Start(pending);
    Put(text + "\nendobj\n");
  }

  void PackObjects() {
    if (packed_.empty()) return;
    const int number = next_number_++;
    for (std::size_t i = 0; i < packed_.size(); ++i)
      entries_[packed_[i].first] = {true, number, static_cast<int>(i)};
    Start({QPDFObjectHandle(), number, 0});
    std::function<std::string(const std::string&)> stored;
    if (crypt_)
      stored = [crypt = crypt_, number](const std::string& data) {
        return crypt->Encrypt(QPDFObjGen(number, 0), data, true);
      };
    Put(ObjectStream(packed_, stored) + "\nendobj\n");
    packed_.clear();
  }

  // The trailer's entries that an update carries over: all but those of
  // the section itself; /Root, /Info and /Encrypt as the references they
  // must be.
  std::string TrailerEntries() {
    ObjectText writer([this](const QPDFObjectHandle& object) { return Reference(object); });
    return CarriedTrailerEntries(pdf_.getTrailer(), writer);
  }

  Document& document_;
  UpdateWrite& update_;
  QPDF& pdf_;
  FileOutput& output_;
  qpdf_offset_t position_;
  const bool packing_;
  const Crypt* crypt_;
  OpenedFile* added_file_ = nullptr;
  QPDF* added_ = nullptr;
  int next_number_ = 0;
  std::set<QPDFObjGen> streams_;  // the added file's, queued
  std::set<QPDFObjGen> written_;  // the merge's new objects, queued
  std::vector<Pending> queue_;
  std::size_t done_ = 0;
  XrefEntries entries_;
  std::vector<std::pair<int, std::string>> packed_;  // for the next object stream
  // The added file's bytes, and for each number the update gives one of its
  // objects, that object and where the file has it.
  std::optional<ObjectBytes> bytes_;
  std::map<int, QPDFObjGen> originals_;
};

}  // namespace

int WriteUpdate(Document& document, int fd) {
  try {
    const UpdateBase& base = std::get<UpdateWrite>(document.way).base;
    if (!CopyFileBytes(base.path, base.size, fd)) return DOSU_E_WRITE;
    FileOutput output(fd);
    if (!UpdateWriter(document, output).Write()) return kNothingToUpdate;
    output.Flush();
    bool warned = false;
    if (TakeWarnings(*document.file.pdf, &warned)) return DOSU_E_MEMORY;
    for (OpenedFile& added : document.added_files)
      if (TakeWarnings(*added.pdf, &warned)) return DOSU_E_MEMORY;
    return DOSU_OK;
  } catch (const std::bad_alloc&) {
    return DOSU_E_MEMORY;
  } catch (...) {
    return DOSU_E_WRITE;
  }
}

}  // namespace dosu
