// PDF files for tests and benchmarks, made with qpdf. Page n of a file made
// with tag "S" shows the text "S<n>", so the origin and order of every page
// of a merged file can be read back from its content streams. The names the
// document-level features give (destinations, fields, IDs, attachments,
// scripts, layers) carry the tag too, but for the ones named "common",
// which every file made here shares, so that two files clash on them.
#ifndef VAVEDAD_TESTING_PDF_PDF_MAKER_H
#define VAVEDAD_TESTING_PDF_PDF_MAKER_H

#include <string>
#include <utility>
#include <vector>

namespace pdfmaker {

struct LabelRange {
  int first_page;     // 0-based
  std::string style;  // "/D", "/r", "/R", "/a", "/A" or "" for none
  std::string prefix;
  int start = 1;
};

struct Options {
  // A text field named `field_name` with an appearance stream, whose
  // widgets sit on the first `field_pages` pages (one widget: a field and
  // widget in one dictionary), with one value, "<tag> field". Its default
  // appearance uses /Helv from the form's resources, which is `dr_font`.
  bool form_field = false;
  std::string field_name = "name";
  int field_pages = 1;
  std::string dr_font = "Helvetica";
  // The form sets NeedAppearances, /SigFlags 3 and a calculation order.
  bool form_extras = false;
  // A document outline with one entry, "Start", that goes to page 1.
  bool outline = false;
  // An outline in place of that one: "<tag> first" (page 1, open, red, bold)
  // with a child "<tag> child" (the last page, by the destination name
  // "<tag>-last" where named_dests), then "<tag> last" (the last page,
  // closed, with a child "<tag> hidden" to page 1, italic).
  bool rich_outline = false;
  // A link annotation on every page, to a web address.
  bool links = false;
  // On the first page, links to the last page: one by page, one by the name
  // "<tag>-last", one by "common" and one by a GoTo action named
  // "<tag>-last"; on the last page a GoTo action back to page 1.
  bool page_links = false;
  // Named destinations "<tag>-first" (page 1), "<tag>-last" (the last
  // page) and "common" (the last page), in the name tree, or with
  // `old_dests` in the catalog's /Dests dictionary, by name.
  bool named_dests = false;
  bool old_dests = false;
  // Page labels.
  std::vector<LabelRange> labels;
  // Tagged: each page's tag is marked content of a /Para element (role
  // map: /Para to /P, /Title to `title_role`), page 1's a /Title element of
  // class /Box; all under one /Document element. IDs "<tag>-id<n>" and, for
  // page 1, "common". With page_links, page 1's first link is a /Link
  // element too.
  bool tagged = false;
  std::string title_role = "/H1";
  // Tagged content whose structure tree was removed: the pages and link
  // still carry their parent-tree numbers.
  bool stale_structure = false;
  // Two layers on page 1, "<tag> shown" and "<tag> hidden", each holding a
  // line "<tag>-shown" / "<tag>-hidden"; the default configuration shows
  // the first only (with `base_off`: base state off, the first turned on),
  // puts both in /Order and a radio-button group, and locks the first; an
  // alternate configuration "<tag> all" shows both.
  bool layers = false;
  bool base_off = false;
  // Embedded files "common.txt" and "<tag>.txt", each holding "<tag>".
  bool attachments = false;
  // Document JavaScript named "common" and "<tag>-js".
  bool javascript = false;
  // The catalog's /Lang and the document information's /Title.
  std::string lang;
  std::string title;
  // The header's version ("" for qpdf's), and a catalog /Version.
  std::string header_version;
  std::string catalog_version;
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

  // Every document-level feature a merge must keep, in one document: a form
  // field on two pages, outline, links, named destinations, labels,
  // structure, layers, attachments and JavaScript.
  static Options EveryFeature() {
    return Options()
        .Form("name", 2)
        .RichOutline()
        .PageLinks()
        .NamedDests()
        .Labels({{0, "/r", ""}})
        .Tagged()
        .Layers()
        .Attachments()
        .JavaScript();
  }
  Options& Form(std::string name = "name", int pages = 1) {
    form_field = true;
    field_name = std::move(name);
    field_pages = pages;
    return *this;
  }
  Options& DrFont(std::string font) {
    dr_font = std::move(font);
    return *this;
  }
  Options& FormExtras() {
    form_extras = true;
    return *this;
  }
  Options& StaleStructure() {
    tagged = true;
    stale_structure = true;
    return *this;
  }
  Options& Info(std::string language, std::string document_title) {
    lang = std::move(language);
    title = std::move(document_title);
    return *this;
  }
  Options& Outline() {
    outline = true;
    return *this;
  }
  Options& RichOutline() {
    rich_outline = true;
    return *this;
  }
  Options& Links() {
    links = true;
    return *this;
  }
  Options& PageLinks() {
    page_links = true;
    return *this;
  }
  Options& NamedDests(bool old_style = false) {
    named_dests = true;
    old_dests = old_style;
    return *this;
  }
  Options& Labels(std::vector<LabelRange> ranges) {
    labels = std::move(ranges);
    return *this;
  }
  Options& Tagged(std::string title = "/H1") {
    tagged = true;
    title_role = std::move(title);
    return *this;
  }
  Options& Layers(bool off = false) {
    layers = true;
    base_off = off;
    return *this;
  }
  Options& Attachments() {
    attachments = true;
    return *this;
  }
  Options& JavaScript() {
    javascript = true;
    return *this;
  }
  Options& Version(std::string header, std::string catalog = "") {
    header_version = std::move(header);
    catalog_version = std::move(catalog);
    return *this;
  }
  Options& ImageEvery(int n) {
    image_every = n;
    return *this;
  }
  Options& TextLines(int n) {
    text_lines = n;
    return *this;
  }
  Options& ObjectStreams() {
    object_streams = true;
    return *this;
  }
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

// Appends `count` update sections that change nothing to the PDF at path,
// made by MakePdf: a file with many sections is one that DOSU writes whole.
void AppendEmptyUpdates(const std::string& path, int count);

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

// The standard output of a shell command, and its exit status.
std::string Run(const std::string& command, int* status = nullptr);

}  // namespace pdfmaker

#endif  // VAVEDAD_TESTING_PDF_PDF_MAKER_H
