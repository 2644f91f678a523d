#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>

#include "dosu/document.h"
#include "dosu/dosu.h"
#include "dosu/file_input.h"
#include "dosu/objects.h"

namespace dosu {
namespace {

// Readers accept the header anywhere in the first 1024 bytes.
constexpr size_t kHeaderWindow = 1024;

bool HasPdfHeader(FileInput& input) {
  char head[kHeaderWindow];
  size_t n = input.read(head, sizeof head);
  static const char kMagic[] = "%PDF-";
  for (size_t i = 0; i + sizeof kMagic - 1 <= n; ++i) {
    if (std::memcmp(head + i, kMagic, sizeof kMagic - 1) == 0) return true;
  }
  return false;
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

// Reads the page tree; whether every entry in it names a page object.
bool AllArePages(QPDF& pdf) {
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
    if (!page.getObjectHandle().isDictionary()) return false;
  return true;
}

// Reads the page tree of *pdf, read from input, so that a broken one is
// turned away before a merge rather than halfway through it.
int ReadPages(const std::shared_ptr<FileInput>& input, std::unique_ptr<QPDF>* pdf,
              bool has_header) {
  if (!AllArePages(**pdf)) {
    // A page that the cross-reference data lacks reads as null, and stays
    // so when a later read of a damaged file rebuilds that data and finds
    // it. Such a file is read again, every object before the page tree.
    *pdf = Parse(input);
    ReadAllObjects(**pdf, std::atomic<bool>(false));
    AllArePages(**pdf);
  }
  // qpdf takes a root with a parent for an inner node and climbs to the
  // top, which may be no page tree at all.
  if (!(*pdf)->getRoot().getKey("/Pages").isDictionary())
    return has_header ? DOSU_E_DAMAGED : DOSU_E_NOT_PDF;
  return DOSU_OK;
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

bool OpensAgain(const std::string& path) noexcept {
  try {
    std::shared_ptr<FileInput> input = FileInput::Open(path);
    if (!input) return false;
    std::unique_ptr<QPDF> reopened = Parse(input);
    return reopened->getRoot().getKey("/Pages").isDictionary();
  } catch (...) {
    return false;
  }
}

int OpenPdf(const std::string& path, std::unique_ptr<QPDF>* pdf, bool* warned, bool read_pages) {
  bool has_header = false;
  try {
    std::shared_ptr<FileInput> input = FileInput::Open(path);
    if (!input) return errno == ENOMEM ? DOSU_E_MEMORY : DOSU_E_OPEN;
    // A header further in is no header to qpdf, which reads the file all
    // the same, as other readers do; such a file is a PDF if qpdf finds
    // one in it.
    has_header = HasPdfHeader(*input);
    std::unique_ptr<QPDF> opened = Parse(input);
    // Without a page tree qpdf sees a document of no pages; that is damage.
    if (!opened->getRoot().getKey("/Pages").isDictionary())
      return has_header ? DOSU_E_DAMAGED : DOSU_E_NOT_PDF;
    bool any = false;
    if (read_pages) {
      const int read = ReadPages(input, &opened, has_header);
      if (read != DOSU_OK) return read;
    }
    if (TakeWarnings(*opened, &any)) return DOSU_E_MEMORY;
    if (warned) *warned = any;
    *pdf = std::move(opened);
    return DOSU_OK;
  } catch (...) {
    // Without a header, what qpdf cannot read is taken for no PDF at all.
    int code = CodeForCurrentException();
    return !has_header && code == DOSU_E_DAMAGED ? DOSU_E_NOT_PDF : code;
  }
}

int ReadPageTree(const std::string& path, std::unique_ptr<QPDF>* pdf, bool* warned) {
  bool has_header = true;
  try {
    std::shared_ptr<FileInput> input = FileInput::Open(path);
    if (!input) return errno == ENOMEM ? DOSU_E_MEMORY : DOSU_E_OPEN;
    has_header = HasPdfHeader(*input);
    const int read = ReadPages(input, pdf, has_header);
    if (read != DOSU_OK) return read;
    bool any = false;
    if (TakeWarnings(**pdf, &any)) return DOSU_E_MEMORY;
    if (warned) *warned = *warned || any;
    return DOSU_OK;
  } catch (...) {
    int code = CodeForCurrentException();
    return !has_header && code == DOSU_E_DAMAGED ? DOSU_E_NOT_PDF : code;
  }
}

}  // namespace dosu
