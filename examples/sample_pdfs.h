// Small PDF files for the demo's merge step, and a way to read back which
// file and page each page of a PDF came from.
#ifndef VAVEDAD_EXAMPLES_SAMPLE_PDFS_H
#define VAVEDAD_EXAMPLES_SAMPLE_PDFS_H

#include <string>
#include <vector>

// Writes a PDF of `pages` pages to path; page n shows "<tag><n>". Returns an
// empty string, or why no file could be made.
std::string MakeSamplePdf(const std::string& path, const std::string& tag, int pages);

// The tag shown on each page of the PDF at path, in page order; empty if the
// file cannot be read.
std::vector<std::string> SamplePageTags(const std::string& path);

#endif  // VAVEDAD_EXAMPLES_SAMPLE_PDFS_H
