// Builds without qpdf (the Windows DLL build) have nothing to make PDFs with.
#include "sample_pdfs.h"

std::string MakeSamplePdf(const std::string&, const std::string&, int) {
  return "this build has no PDF maker (qpdf)";
}

std::vector<std::string> SamplePageTags(const std::string&) { return {}; }
