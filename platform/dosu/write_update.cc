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
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "dosu/document.h"
#include "dosu/dosu.h"
#include "dosu/file_output.h"
#include "dosu/object_text.h"
#include "dosu/objects.h"
#include "dosu/posix_calls.h"

namespace dosu {
namespace {

// Copies the first `size` bytes of the file at path to fd: by
// copy_file_range where the system can (no bytes pass through this
// process), else by reading and writing.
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
      if (w <= 0) copied = false;
      else done += w;
    }
    at += n;
  }
  posix::close(in);
  return copied;
}

// Numbers and writes the update's objects.
class UpdateWriter {
 public:
  UpdateWriter(Document& document, FileOutput& output)
      : document_(document), pdf_(*document.pdf), output_(output),
        position_(document.update->size) {
    next_number_ = document.next_number;
    added_ = document.added.get();
  }

  void Write() {
    if (!document_.update->ends_with_eol) Put("\n");
    // The catalog declares the version where the added file's is higher.
    if (document_.opened_version < document_.version) {
      QPDFObjectHandle root = pdf_.getRoot();
      root.replaceKey("/Version", QPDFObjectHandle::newName(VersionName()));
      document_.changed_objects.insert(root.getObjGen());
    }
    for (const QPDFObjGen& changed : document_.changed_objects) {
      queue_.push_back({pdf_.getObject(changed), changed.getObj(), changed.getGen()});
    }
    // Writing an object queues the objects it reaches.
    for (std::size_t i = 0; i < queue_.size(); ++i) WriteObject(queue_[i]);
    if (document_.update->stream) {
      WriteXrefStream();
    } else {
      WriteXrefTable();
    }
  }

 private:
  struct Pending {
    QPDFObjectHandle object;
    int number;
    int generation;
  };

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

  // The text of a reference to `object` in the update, queuing the object
  // where the update has to write it.
  std::string Reference(QPDFObjectHandle object) {
    const QPDFObjGen og = object.getObjGen();
    QPDF* owner = object.getOwningQPDF();
    if (owner == &pdf_) {
      // The document's objects are in its file already; the ones the merge
      // changed are queued from the start, the ones it made when met.
      if (og.getObj() >= document_.update->first_free && written_.insert(og).second)
        queue_.push_back({object, og.getObj(), og.getGen()});
      return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
    }
    // The added file's streams, under the numbers the copy gave them; what
    // the copy did not number (a node of its page tree, an object it
    // lacks) is null there.
    if (owner != added_ || !added_) throw std::logic_error("update: an object of another file");
    auto found = document_.added_numbers.find(og);
    if (found == document_.added_numbers.end()) return "null";
    if (streams_.insert(og).second) queue_.push_back({object, found->second, 0});
    return std::to_string(found->second) + " 0 R";
  }

  void WriteObject(Pending pending) {
    offsets_[pending.number] = {position_, pending.generation};
    std::string text = std::to_string(pending.number) + " " + std::to_string(pending.generation) + " obj\n";
    ObjectText writer([this](QPDFObjectHandle object) { return Reference(object); });
    if (pending.object.isStream()) {
      std::shared_ptr<Buffer> data = pending.object.getRawStreamData();
      writer.StreamDictionary(pending.object.getDict(), data->getSize(), text);
      text += "\nstream\n";
      Put(text);
      Put(data->getBuffer(), data->getSize());
      Put("\nendstream\nendobj\n");
      return;
    }
    writer.Direct(pending.object, text);
    text += "\nendobj\n";
    Put(text);
  }

  // The trailer's entries that an update carries over: all but those of
  // the section itself.
  std::string TrailerEntries() {
    static const char* const kOwn[] = {"/Size", "/Prev", "/XRefStm", "/Type", "/W", "/Index",
                                       "/Length", "/Filter", "/DecodeParms", "/F", "/FFilter",
                                       "/FDecodeParms", "/DL"};
    QPDFObjectHandle trailer = pdf_.getTrailer();
    std::string text;
    ObjectText writer([this](QPDFObjectHandle object) { return Reference(object); });
    for (auto& [key, value] : trailer.getDictAsMap()) {
      // An /ID of the wrong kind is left out (qpdf would warn about it);
      // readers take it for missing, which it may be.
      if (key == "/ID" && !(value.isArray() && value.getArrayNItems() == 2 &&
                            value.getArrayItem(0).isString() && value.getArrayItem(1).isString()))
        continue;
      if (value.isNull() || std::find(std::begin(kOwn), std::end(kOwn), key) != std::end(kOwn))
        continue;
      text += ObjectText::Name(key) + " ";
      writer.Direct(value, text);
      text += " ";
    }
    return text;
  }

  // Runs of consecutive numbers: (first, count).
  std::vector<std::pair<int, int>> Runs() const {
    std::vector<std::pair<int, int>> runs;
    for (auto& entry : offsets_) {
      if (!runs.empty() && runs.back().first + runs.back().second == entry.first) {
        ++runs.back().second;
      } else {
        runs.emplace_back(entry.first, 1);
      }
    }
    return runs;
  }

  int Size() const { return std::max(offsets_.empty() ? 0 : offsets_.rbegin()->first + 1,
                                     document_.update->first_free); }

  void WriteXrefTable() {
    const qpdf_offset_t start = position_;
    // Written objects may reach objects not yet in the queue: none here,
    // the queue is done.
    std::string text = "xref\n";
    char entry[32];
    for (auto& [first, count] : Runs()) {
      text += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (int n = first; n < first + count; ++n) {
        const auto& where = offsets_.at(n);
        std::snprintf(entry, sizeof entry, "%010lld %05d n \n",
                      static_cast<long long>(where.first), where.second);
        text += entry;
      }
    }
    text += "trailer\n<< " + TrailerEntries() + "/Size " + std::to_string(Size()) + " /Prev " +
            std::to_string(document_.update->last_section) + " >>\nstartxref\n" +
            std::to_string(start) + "\n%%EOF\n";
    Put(text);
  }

  void WriteXrefStream() {
    // The stream's own entry is in it: the trailer's entries, which may
    // queue nothing (all are written by now), come first.
    const std::string entries = TrailerEntries();
    const int number = next_number_++;
    const qpdf_offset_t start = position_;
    offsets_[number] = {start, 0};
    int width = 1;
    while (width < 8 && (start >> (8 * width)) != 0) ++width;
    std::string data;
    for (auto& [n, where] : offsets_) {
      data.push_back('\x01');
      for (int i = width - 1; i >= 0; --i) data.push_back(static_cast<char>((where.first >> (8 * i)) & 0xff));
      data.push_back(static_cast<char>((where.second >> 8) & 0xff));
      data.push_back(static_cast<char>(where.second & 0xff));
    }
    std::string index;
    for (auto& [first, count] : Runs()) index += std::to_string(first) + " " + std::to_string(count) + " ";
    std::string text = std::to_string(number) + " 0 obj\n<< /Type /XRef " + entries + "/Size " +
                       std::to_string(Size()) + " /Index [ " + index + "] /W [ 1 " +
                       std::to_string(width) + " 2 ] /Prev " +
                       std::to_string(document_.update->last_section) + " /Length " +
                       std::to_string(data.size()) + " >>\nstream\n";
    Put(text);
    Put(data);
    Put("\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n");
  }

  Document& document_;
  QPDF& pdf_;
  FileOutput& output_;
  qpdf_offset_t position_;
  QPDF* added_ = nullptr;
  int next_number_ = 0;
  std::set<QPDFObjGen> streams_;  // the added file's, queued
  std::set<QPDFObjGen> written_;  // the merge's new objects, queued
  std::vector<Pending> queue_;
  std::map<int, std::pair<qpdf_offset_t, int>> offsets_;  // number: offset, generation
};

}  // namespace

int WriteUpdate(Document& document, int fd) {
  try {
    if (!CopyFileBytes(document.path, document.update->size, fd)) return DOSU_E_WRITE;
    FileOutput output(fd);
    UpdateWriter(document, output).Write();
    output.Flush();
    bool warned = false;
    if (TakeWarnings(*document.pdf, &warned) ||
        (document.added && TakeWarnings(*document.added, &warned)))
      return DOSU_E_MEMORY;
    return DOSU_OK;
  } catch (const std::bad_alloc&) {
    return DOSU_E_MEMORY;
  } catch (...) {
    return DOSU_E_WRITE;
  }
}

}  // namespace dosu
