// What a merged PDF holds, as readers independent of the code under test
// see it: poppler's pdfinfo, pdftotext and pdfdetach, and the qpdf command's
// JSON. Pages are named by the tag they show (pdf_maker.h), "?" where none,
// and a tag met again (a file merged with a copy of itself) with a "'":
// S1 S2 S1' S2'.
#ifndef VAVEDAD_TESTS_DOSU_PDF_READER_H
#define VAVEDAD_TESTS_DOSU_PDF_READER_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/JSON.hh>

namespace pdfreader {

// The names of the pages, in order.
std::vector<std::string> PageNames(const std::string& path);

// A value of qpdf's JSON output, read by key and index; a missing one reads
// as null.
class Json {
 public:
  explicit Json(JSON json) : json_(std::move(json)) {}
  Json operator[](const std::string& key) const;
  Json operator[](std::size_t index) const;
  std::vector<Json> Items() const;
  std::vector<std::string> Keys() const;
  // A string, without qpdf's "u:" for text strings.
  std::string Text() const;
  long long Integer() const;
  bool Bool() const;
  bool IsNull() const { return json_.isNull(); }

 private:
  JSON json_;
};

// `qpdf --json=2` of path, for the keys given.
Json QpdfJson(const std::string& path, const std::vector<std::string>& keys);

// The named destinations that `pdfinfo -dests` lists: name, page tag.
std::map<std::string, std::string> NamedDests(const std::string& path);

// Where each link annotation goes: the tag of its page and of the page it
// leads to, by its /Dest or GoTo action, named destinations looked up with
// NamedDests; "?" for one that leads nowhere.
std::vector<std::pair<std::string, std::string>> Links(const std::string& path);

// The label every page shows, from the range qpdf's JSON gives each page:
// prefix and number in the range's style ("" for none).
std::vector<std::string> PageLabels(const std::string& path);

// The outline, one line an item: indentation by level, the title, the tag
// of its page, and "+" for an open item with children, "-" for a closed
// one.
std::vector<std::string> Outline(const std::string& path);

// The form's fields, from qpdf's JSON: full name, value, and the tags of
// the pages their widgets are on.
struct Field {
  std::string name, value;
  std::vector<std::string> pages;
  bool operator==(const Field& other) const {
    return name == other.name && value == other.value && pages == other.pages;
  }
};
std::vector<Field> Fields(const std::string& path);

// `pdfinfo -struct-text`, `pdftotext`, `pdfinfo -js`.
std::string StructureText(const std::string& path);
std::string Text(const std::string& path);
std::string Scripts(const std::string& path);

// The keys of the embedded-file tree (qpdf), and the file names `pdfdetach
// -list` shows.
std::vector<std::string> AttachmentKeys(const std::string& path);
std::vector<std::string> AttachmentNames(const std::string& path);

}  // namespace pdfreader

#endif  // VAVEDAD_TESTS_DOSU_PDF_READER_H
