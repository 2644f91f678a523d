#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFSystemError.hh>

#include "dosu/document.h"
#include "dosu/dosu.h"

namespace dosu {
namespace {

// Readers accept the header anywhere in the first 1024 bytes.
constexpr size_t kHeaderWindow = 1024;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool HasPdfHeader(FILE* file) {
  char head[kHeaderWindow];
  size_t n = std::fread(head, 1, sizeof head, file);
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

}  // namespace

int ReadErrorCode() {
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

int OpenPdf(const std::string& path, std::unique_ptr<QPDF>* pdf) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return errno == ENOMEM ? DOSU_E_MEMORY : DOSU_E_OPEN;
  if (!HasPdfHeader(file.get())) {
    return std::ferror(file.get()) ? DOSU_E_OPEN : DOSU_E_NOT_PDF;
  }
  std::rewind(file.get());
  try {
    // (FileInputSource::setFile never closes the file; the constructor's
    // close_file does.)
    auto source = std::make_shared<FileInputSource>(path.c_str(), file.get(), true);
    file.release();
    auto opened = std::make_unique<QPDF>();
    opened->setLogger(QuietLogger());
    opened->setSuppressWarnings(true);
    opened->processInputSource(source);
    // Without a page tree qpdf sees a document of no pages; that is damage.
    if (!opened->getRoot().getKey("/Pages").isDictionary()) return DOSU_E_DAMAGED;
    // Reading the page tree now turns a broken one away here rather than
    // halfway through a merge.
    QPDFPageDocumentHelper(*opened).getAllPages();
    *pdf = std::move(opened);
    return DOSU_OK;
  } catch (...) {
    return ReadErrorCode();
  }
}

}  // namespace dosu
