// PDF files for tests and benchmarks, made with qpdf. Page n of a file made
// with tag "S" shows the text "S<n>", so the origin and order of every page
// of a merged file can be read back from its content streams.
#ifndef VAVEDAD_TESTS_DOSU_PDF_MAKER_H
#define VAVEDAD_TESTS_DOSU_PDF_MAKER_H

#include <string>
#include <utility>
#include <vector>

namespace pdfmaker {

struct Options {
  // A text field named `field_name` with an appearance stream on page 1.
  bool form_field = false;
  std::string field_name = "name";
  // A document outline with one entry, "Start", that goes to page 1.
  bool outline = false;
  // A link annotation on every page, to a web address.
  bool links = false;
  // An RGB image on every nth page (0: none).
  int image_every = 0;
  // Lines of filler text per page besides the tag.
  int text_lines = 0;
  // Cross-reference and object streams instead of a table.
  bool object_streams = false;
  // AES-256 encryption with these passwords; an empty user password lets
  // anyone open the file.
  bool encrypt = false;
  std::string user_password;
  std::string owner_password = "owner";

  Options& Form(std::string name = "name") {
    form_field = true;
    field_name = std::move(name);
    return *this;
  }
  Options& Outline() { outline = true; return *this; }
  Options& Links() { links = true; return *this; }
  Options& ImageEvery(int n) { image_every = n; return *this; }
  Options& TextLines(int n) { text_lines = n; return *this; }
  Options& ObjectStreams() { object_streams = true; return *this; }
  Options& Encrypt(std::string user, std::string owner) {
    encrypt = true;
    user_password = std::move(user);
    owner_password = std::move(owner);
    return *this;
  }
};

// Writes a PDF of `pages` pages to path.
void MakePdf(const std::string& path, const std::string& tag, int pages,
             const Options& options = {});

// The tag that each page of the PDF at path shows, in page order.
std::vector<std::string> PageTags(const std::string& path);

// The tags "S1" ... "S<pages>" of a file made with tag "S".
std::vector<std::string> Tags(const std::string& tag, int pages);

// a, then b: the tags of a merged file.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b);

// The exit status of the qpdf command's `--check` of path: 0 for a file
// without errors or warnings; and the page count its `--show-npages` gives
// (-1 if it fails). A reader independent of the code under test.
int QpdfCheck(const std::string& path);
int QpdfPages(const std::string& path);

}  // namespace pdfmaker

#endif  // VAVEDAD_TESTS_DOSU_PDF_MAKER_H
