#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFSystemError.hh>

#include "dosu/document.h"
#include "dosu/dosu.h"
#include "dosu/io/file_input.h"
#include "dosu/merge/objects.h"
#include "dosu/open/decode_limits.h"

namespace dosu {
namespace {

// Readers accept the header anywhere in the first 1024 bytes.
constexpr size_t kHeaderWindow = 1024;
// Where qpdf looks for the last startxref: the file's last 1054 bytes.
constexpr qpdf_offset_t kStartxrefWindow = 1054;

bool HasPdfHeader(FileInput& input) {
  char head[kHeaderWindow];
  input.rewind();
  size_t n = input.read(head, sizeof head);
  static const char kMagic[] = "%PDF-";
  for (size_t i = 0; i + sizeof kMagic - 1 <= n; ++i) {
    if (std::memcmp(head + i, kMagic, sizeof kMagic - 1) == 0) return true;
  }
  return false;
}

bool IsPadding(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the file's content ends: its size, or, where nothing but padding
// (NUL bytes and white space) follows the last %%EOF and puts its last
// startxref out of a reader's sight, the end of that %%EOF.
qpdf_offset_t ContentEnd(FileInput& input) {
  const qpdf_offset_t size = input.Size();
  if (LastStartXref(input, size, kStartxrefWindow)) return size;
  std::string scratch;
  qpdf_offset_t end = size;
  while (end > 0) {
    const qpdf_offset_t from = std::max<qpdf_offset_t>(0, end - qpdf_offset_t{64} * 1024);
    const std::string_view piece = input.Bytes(from, static_cast<std::size_t>(end - from), scratch);
    std::size_t i = piece.size();
    while (i > 0 && IsPadding(piece[i - 1])) --i;
    end = from + static_cast<qpdf_offset_t>(i);
    if (i > 0 || from == 0) break;
  }
  const std::string_view last = input.Bytes(std::max<qpdf_offset_t>(0, end - 5), 5, scratch);
  if (last != "%%EOF" || !LastStartXref(input, end, kStartxrefWindow)) return size;
  return end;
}

// A logger of this document's own: qpdf's default logger is shared by every
// QPDF in the process and writes to the console.
std::shared_ptr<QPDFLogger> QuietLogger() {
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  return logger;
}

std::unique_ptr<QPDF> Parse(const std::shared_ptr<FileInput>& input) {
  input->rewind();
  auto opened = std::make_unique<QPDF>();
  opened->setLogger(QuietLogger());
  opened->setSuppressWarnings(true);
  opened->processInputSource(input);
  return opened;
}

// Whether the catalog's /Pages names a dictionary, as `raw` reads it.
bool RootIsNode(RawObjects* raw) {
  if (!raw) return false;
  auto pages = PagesEntry(*raw);
  if (!pages || pages->kind != RawValue::kReference || pages->integer > INT_MAX) return false;
  auto root = raw->Get(static_cast<int>(pages->integer));
  return root && root->generation == pages->generation && root->is_dictionary;
}

}  // namespace

int CodeForCurrentException() {
  try {
    throw;
  } catch (const QPDFExc& e) {
    switch (e.getErrorCode()) {
      case qpdf_e_password:
        return DOSU_E_ENCRYPTED;
      case qpdf_e_system:
        return DOSU_E_OPEN;
      default:
        return DOSU_E_DAMAGED;
    }
  } catch (const QPDFSystemError&) {
    return DOSU_E_OPEN;
  } catch (const std::bad_alloc&) {
    return DOSU_E_MEMORY;
  } catch (const std::exception&) {
    // qpdf reports some damage (bad object types, loops in the page tree)
    // as plain runtime or logic errors.
    return DOSU_E_DAMAGED;
  } catch (...) {
    return DOSU_E_INTERNAL;
  }
}

int OpenPdf(const std::string& path, OpenedFile* file, bool keep_pages) {
  bool has_header = false;
  try {
    file->path = path;
    std::shared_ptr<FileInput> input = FileInput::Open(path);
    if (!input) return errno == ENOMEM ? DOSU_E_MEMORY : DOSU_E_OPEN;
    // A header further in is no header to qpdf, which reads the file all
    // the same, as other readers do; such a file is a PDF if qpdf finds
    // one in it.
    has_header = HasPdfHeader(*input);
    file->content_end = ContentEnd(*input);
    input->SetEnd(file->content_end);
    // Nothing that qpdf would decode whole may pass the bounds: the
    // cross-reference streams qpdf reads as it opens the file, then the
    // object streams it reads objects from.
    DecodeBudget budget(input->Size());
    if (!CrossReferenceStreamsFit(*input, budget)) return DOSU_E_MEMORY;
    std::unique_ptr<QPDF> opened = Parse(input);
    // qpdf's table, taken once (each call copies it).
    const RawObjects::QpdfXref table = opened->getXRefTable();
    if (!ObjectStreamsFit(*opened, budget, &table)) return DOSU_E_MEMORY;
    std::unique_ptr<RawObjects> raw = RawObjects::Open(input, *opened, &table);
    // Without a page tree qpdf sees a document of no pages; that is damage.
    // Where the raw reader finds the tree's root, qpdf is not asked: its
    // parse of a root lists every kid, a tenth of the time a large file
    // takes to open.
    Object catalog = opened->getRoot();
    if (!RootIsNode(raw.get()) && !catalog.getKey("/Pages").isDictionary())
      return has_header ? DOSU_E_DAMAGED : DOSU_E_NOT_PDF;
    bool any = false;
    if (TakeWarnings(*opened, &any)) return DOSU_E_MEMORY;
    file->raw = std::move(raw);
    if (!file->raw) return DOSU_E_DAMAGED;  // an encryption the raw reader cannot apply
    auto pages = PagesEntry(*file->raw);
    file->tree = WalkPageTree(*file->raw, pages ? &*pages : nullptr, nullptr, keep_pages);
    if (file->tree.pages.size() > kMostPagesKept)
      for (PageTree::Page& page : file->tree.pages) page.read.reset();
    file->raw->Freeze();
    if (TakeWarnings(*opened, &any)) return DOSU_E_MEMORY;
    file->repaired = any;
    file->pdf = std::move(opened);
    return DOSU_OK;
  } catch (...) {
    // Without a header, what qpdf cannot read is taken for no PDF at all.
    int code = CodeForCurrentException();
    return !has_header && code == DOSU_E_DAMAGED ? DOSU_E_NOT_PDF : code;
  }
}

}  // namespace dosu
