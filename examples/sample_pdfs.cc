// The demo's PDFs, made with qpdf by the same maker the PDF tests use.
#include "sample_pdfs.h"

#include <exception>

#include "support/pdf_maker.h"

std::string MakeSamplePdf(const std::string& path, const std::string& tag, int pages) {
  try {
    pdfmaker::MakePdf(path, tag, pages, pdfmaker::Options().TextLines(3));
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::vector<std::string> SamplePageTags(const std::string& path) {
  try {
    return pdfmaker::PageTags(path);
  } catch (const std::exception&) {
    return {};
  }
}
