#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "dosu/document.h"
#include "dosu/dosu.h"
#include "dosu/io/file_output.h"
#include "dosu/io/new_file.h"
#include "dosu/io/posix_calls.h"
#include "dosu/merge/objects.h"
#include "dosu/write/read_back.h"

namespace dosu {
namespace {

// Whether a warning qpdf gave while writing means a file that lacks
// something. Only a type warning about the trailer does not: QPDFWriter
// reads the trailer's /ID for the new one, and a damaged /ID (an integer, an
// array of the wrong kind) is replaced.
bool IsWriteFailure(const QPDFExc& warning) {
  return !(warning.getErrorCode() == qpdf_e_object &&
           warning.getObject().find("trailer") != std::string::npos);
}

// QPDFWriter reads the key length of an encrypted document from /Length: it
// throws where that is no integer (null, say), and divides by 8 where qpdf's
// reader took a length of no whole bytes (127) for 128 bits, writing a file
// whose /U the key it then encrypts with does not match, which no reader
// opens. The key qpdf read the document with is the one to keep.
void SetEncryptionKeyLength(QPDF& pdf) {
  QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
  if (!encrypt.isDictionary()) return;
  const std::string key = pdf.getEncryptionKey();
  const long long bits = 8 * static_cast<long long>(key.size());
  QPDFObjectHandle length = encrypt.getKey("/Length");
  if (!key.empty() && !(length.isInteger() && length.getIntValue() == bits))
    encrypt.replaceKey("/Length", QPDFObjectHandle::newInteger(bits));
}

// Writes the document to fd. Stream data is passed through as it is stored:
// nothing is decoded or compressed again, which is both the fastest way and
// the one that leaves every page exactly as it was.
int Whole(Document& document, int fd) {
  try {
    QPDF& pdf = *document.file.pdf;
    const auto& whole = std::get<WholeWrite>(document.way);
    FileOutput output(fd);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&output);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    // Object streams where an input had them: without them the merge of
    // such files comes out much larger than its inputs.
    writer.setObjectStreamMode(
        whole.added_object_streams || UsesObjectStreams(pdf) ? qpdf_o_generate : qpdf_o_disable);
    writer.setLinearization(false);
    writer.setMinimumPDFVersion(document.version);
    // Objects are read now, so that repairs of the document's own damage are
    // made before the write; qpdf's warnings while writing then mean stream
    // data it could not read, and a file that would lack it.
    for (auto& object : pdf.getAllObjects()) object.getTypeCode();
    SetEncryptionKeyLength(pdf);
    // What qpdf read in place of an object it had no memory for is no part
    // of the document; its repairs of damage are.
    if (TakeWarnings(pdf, &document.file.repaired)) return DOSU_E_MEMORY;
    // qpdf fills in /Size only where the trailer has the key, and a damaged
    // file's trailer may lack it.
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (!trailer.hasKey("/Size")) trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    writer.write();
    output.Flush();
    for (const QPDFExc& warning : pdf.getWarnings()) {
      if (warning.getMessageDetail().find("bad_alloc") != std::string::npos) return DOSU_E_MEMORY;
      if (IsWriteFailure(warning)) return DOSU_E_WRITE;
    }
    return DOSU_OK;
  } catch (const std::bad_alloc&) {
    return DOSU_E_MEMORY;
  } catch (...) {
    return DOSU_E_WRITE;
  }
}

// Holds the document's file with a shared flock, in the Win32 layer's
// share-mode scheme, from before its inputs are closed until it has been
// replaced: meanwhile no one may move it away and put another file in its
// place, which the rename would then replace.
class Hold {
 public:
  explicit Hold(const std::string& path) : fd_(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC, 0)) {
    int locked = -1;
    while (fd_ >= 0 && (locked = posix::flock(fd_, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    (void)locked;  // the document's own input holds it already; this outlives it
  }
  ~Hold() {
    if (fd_ >= 0) posix::close(fd_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  int fd_;
};

// What the merge put together, for the read back.
ReadBackInput Merged(Document& document) {
  ReadBackInput input;
  input.sources.push_back({document.file.raw.get(), &document.file.tree, nullptr});
  for (OpenedFile& added : document.added_files)
    input.sources.push_back({added.raw.get(), &added.tree, nullptr});
  if (const auto* update = std::get_if<UpdateWrite>(&document.way); update && update->on_added) {
    // On the added file's bytes: the document's pages are the copies.
    input.base_size = update->on_added->base.size;
    input.base_source = 1;
    const RawCopy* copy = update->on_added->copy.get();
    input.sources[0].read = [copy](int number) { return copy->Read(number); };
  } else if (update) {
    input.base_size = update->base.size;
    // What the copy from the added file's bytes read of it.
    if (const RawCopy* copy = update->raw_copy.get(); copy && input.sources.size() == 2)
      input.sources[1].read = [copy](int number) { return copy->Read(number); };
  }
  return input;
}

// Where the merge holds more pages than it keeps reads of (page_tree.h),
// lets go of what it read of them once they are written: the read back
// reads them again.
void ReleaseReads(Document& document) {
  auto* update = std::get_if<UpdateWrite>(&document.way);
  if (!update) return;
  std::size_t pages = document.file.tree.pages.size();
  for (const OpenedFile& added : document.added_files) pages += added.tree.pages.size();
  if (pages <= kMostPagesKept) return;
  if (update->raw_copy) update->raw_copy->Release();
  if (update->on_added) update->on_added->copy->Release();
  for (OpenedFile& added : document.added_files)
    for (PageTree::Page& page : added.tree.pages) page.read.reset();
  for (PageTree::Page& page : document.file.tree.pages) page.read.reset();
}

// Written, but not the merge read back: the write's one result that is no
// DOSU code, for WriteBack to try the whole write.
constexpr int kNotReadBack = 1;

// One write of the document to a new file beside it, read back before it
// takes the document's place.
int WriteChecked(Document& document) {
  NewFile file(document.path);
  if (!file.Make()) return DOSU_E_WRITE;
  const int fd = file.fd();
  int result = std::visit(
      [&](auto& way) {
        using Way = std::decay_t<decltype(way)>;
        if constexpr (std::is_same_v<Way, UpdateWrite>) {
          return way.on_added ? WriteOnAdded(document, fd) : WriteUpdate(document, fd);
        } else {
          return WriteWhole(document, fd);
        }
      },
      document.way);
  if (result == kNothingToUpdate) return DOSU_OK;  // (the new file goes)
  if (result == DOSU_OK) ReleaseReads(document);
  // The file starts on its way to disk while it is read back (a hint: the
  // fsync below is what makes it durable).
  if (result == DOSU_OK) posix::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  // The new file is the document: it keeps the old one's owner and group,
  // as far as the process may give them (a group alone where the owner may
  // not change), and then its permissions, which a change of owner would
  // clear of the set-id bits. It is read back, and complete on disk, before
  // it takes the old one's place.
  if (result == DOSU_OK && posix::fchown(fd, document.owner, document.group) != 0) {
    posix::fchown(fd, static_cast<uid_t>(-1), document.group);
  }
  if (result == DOSU_OK && posix::fchmod(fd, document.permissions) != 0) result = DOSU_E_WRITE;
  if (result == DOSU_OK && !ReadBack(file.path(), Merged(document))) result = kNotReadBack;
  if (result == DOSU_OK && posix::fsync(fd) != 0) result = DOSU_E_WRITE;
  if (!file.Close() && result == DOSU_OK) result = DOSU_E_WRITE;
  if (result != DOSU_OK) return result;

  const Hold hold(document.path);
  // Every input is closed before the rename, which some systems need in
  // order to replace a file that is open.
  document.added_files.clear();
  document.file = OpenedFile();
  if (posix::rename(file.path().c_str(), document.path.c_str()) != 0) return DOSU_E_WRITE;
  file.Keep();
  return DOSU_OK;
}

}  // namespace

int WriteWhole(Document& document, int fd) { return Whole(document, fd); }

int WriteBack(Document& document) {
  // qpdf repairs a damaged file as it reads it, and may have met damage in
  // an object the merge read after the file was opened: its offsets and
  // numbers, which an update builds on, are then not to be trusted.
  if (document.update() && TakeWarnings(*document.file.pdf, &document.file.repaired))
    return DOSU_E_MEMORY;
  if (document.update() && document.file.repaired) {
    const int merged = MergeWhole(document);
    if (merged != DOSU_OK) return merged == DOSU_E_MEMORY ? merged : DOSU_E_WRITE;
  }
  int result = WriteChecked(document);
  // An update that does not read back as the merge gives way to the whole
  // write, read back in turn; a merge that reads back neither way is not
  // reported done.
  if (result == kNotReadBack && document.update()) {
    const int merged = MergeWhole(document);
    if (merged != DOSU_OK) return merged == DOSU_E_MEMORY ? merged : DOSU_E_WRITE;
    result = WriteChecked(document);
  }
  return result == kNotReadBack ? DOSU_E_WRITE : result;
}

}  // namespace dosu
