// Which entries of a document's page tree are pages, told from the file's
// bytes through qpdf's tokenizer, without qpdf reading the page objects: an
// incremental update writes none of them again, and qpdf's reading of a
// 5000-page tree is most of the time its update takes.
#ifndef DOSU_PAGE_KINDS_H
#define DOSU_PAGE_KINDS_H

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace dosu {

class PageKinds {
 public:
  // For the document `pdf`, read from the file at path; null where the
  // file cannot be opened again.
  static std::unique_ptr<PageKinds> Open(QPDF& pdf, const std::string& path);

  // Whether `entry`, an entry of a page-tree node, is a page as qpdf takes
  // one: an object that is a dictionary without /Kids. False where its
  // bytes do not show that plainly (a node, damage, an object inside an
  // object stream, a direct one): then qpdf must read it.
  bool IsPage(QPDFObjectHandle entry);

 private:
  PageKinds(std::shared_ptr<InputSource> input, qpdf_offset_t header,
            std::map<QPDFObjGen, qpdf_offset_t> offsets)
      : input_(std::move(input)), header_(header), offsets_(std::move(offsets)) {}

  QPDFTokenizer::Token Next();
  // Skips the value that starts with `first`; false where it is no value.
  bool SkipValue(const QPDFTokenizer::Token& first);

  std::shared_ptr<InputSource> input_;
  qpdf_offset_t header_;
  std::map<QPDFObjGen, qpdf_offset_t> offsets_;
  QPDFTokenizer tokenizer_;
  // A token read ahead, after an integer that was no reference.
  std::optional<QPDFTokenizer::Token> ahead_;
};

}  // namespace dosu

#endif  // DOSU_PAGE_KINDS_H
