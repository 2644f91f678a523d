#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "dosu/background.h"
#include "dosu/document.h"
#include "dosu/dosu.h"
#include "dosu/file_output.h"

namespace dosu {
namespace {

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether a warning qpdf gave while writing means a file that lacks
// something. Only a type warning about the trailer does not: QPDFWriter
// reads the trailer's /ID for the new one, and a damaged /ID (an integer, an
// array of the wrong kind) is replaced.
bool IsWriteFailure(const QPDFExc& warning) {
  return !(warning.getErrorCode() == qpdf_e_object &&
           warning.getObject().find("trailer") != std::string::npos);
}

// QPDFWriter reads the key length of an encrypted document from /Length,
// and throws where that is no integer (null, say). qpdf read the document
// with a key of its own choosing then, which is the one to keep.
void SetEncryptionKeyLength(QPDF& pdf) {
  QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
  if (!encrypt.isDictionary() || encrypt.getKey("/Length").isInteger()) return;
  std::string key = pdf.getEncryptionKey();
  if (!key.empty())
    encrypt.replaceKey("/Length", QPDFObjectHandle::newInteger(8 * static_cast<long long>(key.size())));
}

// Writes the document to fd. Stream data is passed through as it is stored:
// nothing is decoded or compressed again, which is both the fastest way and
// the one that leaves every page exactly as it was.
int WriteTo(Document& document, int fd) {
  try {
    FileOutput output(fd);
    QPDFWriter writer(*document.pdf);
    writer.setOutputPipeline(&output);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    // Object streams where an input had them: without them the merge of
    // such files comes out much larger than its inputs.
    writer.setObjectStreamMode(document.added_object_streams || UsesObjectStreams(*document.pdf)
                                   ? qpdf_o_generate
                                   : qpdf_o_disable);
    writer.setLinearization(false);
    writer.setMinimumPDFVersion(document.version);
    // Objects are read now, so that repairs of the document's own damage are
    // made before the write; qpdf's warnings while writing then mean stream
    // data it could not read, and a file that would lack it.
    for (auto& object : document.pdf->getAllObjects()) object.getTypeCode();
    SetEncryptionKeyLength(*document.pdf);
    document.pdf->getWarnings();
    // qpdf fills in /Size only where the trailer has the key, and a damaged
    // file's trailer may lack it.
    QPDFObjectHandle trailer = document.pdf->getTrailer();
    if (!trailer.hasKey("/Size")) trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    writer.write();
    output.Flush();
    for (const QPDFExc& warning : document.pdf->getWarnings())
      if (IsWriteFailure(warning)) return DOSU_E_WRITE;
    return DOSU_OK;
  } catch (const std::bad_alloc&) {
    return DOSU_E_MEMORY;
  } catch (...) {
    return DOSU_E_WRITE;
  }
}

}  // namespace

int WriteBack(Document& document) {
  std::string directory = DirectoryOf(document.path);
  std::vector<char> name(directory.begin(), directory.end());
  static const char kPattern[] = "/.dosu-XXXXXX";
  name.insert(name.end(), kPattern, kPattern + sizeof kPattern);
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return DOSU_E_WRITE;
  std::string temp(name.data());

  int result = WriteTo(document, fd);

  // Every input is closed before the rename, which some systems need in
  // order to replace a file that is open. Freeing the document and the last
  // file added closes them; it runs while the new file goes to disk. The two
  // are freed in turn, the document first: freed at once on two threads,
  // both take the allocator's locks and end later than in turn.
  Background freeing;
  freeing.Start([pdf = std::move(document.pdf), added = std::move(document.last_added)](
                    const std::atomic<bool>&) mutable {
    pdf.reset();
    added.reset();
  });
  // The new file is complete on disk before it takes the old one's place.
  if (result == DOSU_OK && (fchmod(fd, document.permissions) != 0 || fsync(fd) != 0)) {
    result = DOSU_E_WRITE;
  }
  if (close(fd) != 0 && result == DOSU_OK) result = DOSU_E_WRITE;
  if (result == DOSU_OK && !OpensAgain(temp)) result = DOSU_E_WRITE;
  freeing.Finish();
  document.releaser.Finish();

  if (result == DOSU_OK && std::rename(temp.c_str(), document.path.c_str()) != 0) {
    result = DOSU_E_WRITE;
  }
  if (result != DOSU_OK) unlink(temp.c_str());
  return result;
}

}  // namespace dosu
