// Hostile documents for the merge, made here from short lists of objects:
// page trees that are deep, loop, list a page twice or are a page
// themselves; pages qpdf cannot parse; references to objects the file lacks;
// streams that inflate far beyond their size. Each page of a document made
// here shows one tag ("L1", "D1", ...), so that what a reader shows of it can
// be read back as a list of tags.
#ifndef VAVEDAD_TESTS_DOSU_HOSTILE_PDFS_H
#define VAVEDAD_TESTS_DOSU_HOSTILE_PDFS_H

#include <string>
#include <vector>

namespace hostile {

// A PDF file of `objects`, numbered from 1, the first the catalog; its
// cross-reference table lists them all, its trailer has /Size one past the
// last and `trailer` besides.
std::string Pdf(const std::vector<std::string>& objects, const std::string& trailer = "");

// The same with every object that is no stream (the catalog included) in
// one object stream whose data is followed by `padding` bytes of white
// space, and a cross-reference stream: a file of a few kilobytes whose
// object stream inflates to `padding` bytes and more.
std::string PdfInObjectStream(const std::vector<std::string>& objects, std::size_t padding);

// A file whose cross-reference stream inflates to `padding` bytes and more.
std::string PdfWithLargeXrefStream(const std::vector<std::string>& objects, std::size_t padding);

// A page's content stream that shows `tag`, and the font it uses (object 2
// of every document here).
std::string Content(const std::string& tag);
std::string Font();

// A page dictionary: its parent, its content stream, and `extra` entries.
std::string Page(int parent, int contents, const std::string& extra = "");

// A document whose page tree is `depth` nodes deep above its one page "D1".
std::string DeepTree(int depth);

// How the common readers show a document: its page tags, in order, "?" for
// a page without one. Each reader's reading fails (an empty list and false)
// where it reports an error and shows no page.
struct Reading {
  bool read = false;
  std::vector<std::string> tags;
};
Reading Poppler(const std::string& path);      // pdftotext, page by page
Reading Mupdf(const std::string& path);        // mutool draw -F txt
Reading Ghostscript(const std::string& path);  // gs -sDEVICE=txtwrite, a file a page
Reading Qpdf(const std::string& path);         // qpdf's own page list and contents

}  // namespace hostile

#endif  // VAVEDAD_TESTS_DOSU_HOSTILE_PDFS_H
