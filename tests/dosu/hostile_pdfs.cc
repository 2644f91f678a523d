/*
 * Builds PDF files byte by byte as strings and asks four readers which tag each page shows.
 * Callers pass object bodies whose position in the list, counted from 1, is their object number;
 * the builders append them one after another, note where each begins, and write those offsets into
 * a table or a cross-reference stream. Object 1 must be the catalog and object 2 the font, since
 * the trailer and the page dictionaries name those numbers outright. The reader functions turn
 * each tool's output into the same list of tags, so that their results can be compared directly.
 */
#include "hostile_pdfs.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace hostile {
namespace {

// The bytes above 127 in the second line mark the file as binary for tools that would otherwise
// treat it as text.
std::string Header() { return "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"; }

// Relies on the keyword standing on a line of its own, as Content writes it.
bool IsStream(const std::string& object) { return object.find("\nstream\n") != std::string::npos; }

// `data` and then `padding` spaces, compressed with Flate by qpdf.
std::string Deflated(const std::string& data, std::size_t padding, char pad = ' ') {
  std::string out;
  Pl_String sink("deflated", nullptr, out);
  Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // The padding goes through in pieces of at most 1 MiB, so 100 MiB of it never has to sit in
  // memory at once.
  const std::string piece(std::min<std::size_t>(padding, 1 << 20), pad);
  for (std::size_t left = padding; left > 0;) {
    const std::size_t n = std::min(left, piece.size());
    flate.write(reinterpret_cast<const unsigned char*>(piece.data()), n);
    left -= n;
  }
  // The compressor holds data back until it is finished; before this call `out` may lack the end
  // of the stream.
  flate.finish();
  return out;
}

// One cross-reference row of 1 + 4 + 2 bytes, high byte first, which must agree with the /W [ 1 4
// 2 ] the callers write. Row(1, 300, 0) gives 01 00 00 01 2c 00 00.
std::string Row(int type, long long field, int index) {
  std::string row(1, static_cast<char>(type));
  for (int shift = 24; shift >= 0; shift -= 8)
    row.push_back(static_cast<char>((field >> shift) & 0xff));
  row.push_back(static_cast<char>((index >> 8) & 0xff));
  row.push_back(static_cast<char>(index & 0xff));
  return row;
}

std::string Object(std::size_t number, const std::string& body) {
  return std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}

// The tag of each page's text, split at form feeds.
std::vector<std::string> TagsOfText(const std::string& text) {
  static const std::regex kTag(R"([A-Z]+[0-9]+)");
  std::vector<std::string> tags;
  std::size_t start = 0;
  for (std::size_t end = text.find('\f'); end != std::string::npos;
       start = end + 1, end = text.find('\f', start)) {
    const std::string page = text.substr(start, end - start);
    std::smatch match;
    tags.push_back(std::regex_search(page, match, kTag) ? match[0].str() : "?");
  }
  return tags;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

std::string Pdf(const std::vector<std::string>& objects, const std::string& trailer) {
  std::string text = Header();
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so that it points at the object's number.
    offsets.push_back(text.size());
    text += Object(i + 1, objects[i]);
  }
  const std::size_t xref = text.size();
  text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (std::size_t offset : offsets) {
    // Each entry must be exactly 20 bytes, the space before the newline included, because readers
    // find entries by multiplying.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    text += entry;
  }
  return text + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " +
         trailer + ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string PdfInObjectStream(const std::vector<std::string>& objects, std::size_t padding) {
  std::string text = Header();
  const std::size_t stream_number = objects.size() + 1, xref_number = objects.size() + 2;
  // Indexed by object number: row 0 is the head of the free list, and the last two are the object
  // stream and the cross-reference stream.
  std::vector<std::string> rows(xref_number + 1);
  rows[0] = Row(0, 0, 65535);
  std::string index, bodies;
  int packed = 0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The format forbids a stream inside an object stream, so these stay at the top level with a
    // row of type 1.
    if (IsStream(objects[i])) {
      rows[i + 1] = Row(1, static_cast<long long>(text.size()), 0);
      text += Object(i + 1, objects[i]);
      continue;
    }
    // Pairs of object number and offset, the offset counted from /First, which is the length of
    // this index. Padding after the bodies therefore shifts nothing.
    index += std::to_string(i + 1) + " " + std::to_string(bodies.size()) + " ";
    bodies += objects[i] + "\n";
    // A row of type 2 holds the object stream's number and the place within it. With five objects,
    // the fifth a stream, objects 1 to 4 get stream 6 and places 0 to 3.
    rows[i + 1] = Row(2, static_cast<long long>(stream_number), packed++);
  }
  const std::string data = Deflated(index + bodies, padding);
  rows[stream_number] = Row(1, static_cast<long long>(text.size()), 0);
  text += Object(stream_number, "<< /Type /ObjStm /N " + std::to_string(packed) + " /First " +
                                    std::to_string(index.size()) +
                                    " /Filter /FlateDecode /Length " + std::to_string(data.size()) +
                                    " >>\nstream\n" + data + "\nendstream");
  const std::size_t xref = text.size();
  // The cross-reference stream lists itself, so its offset must be known before the rows are
  // joined.
  rows[xref_number] = Row(1, static_cast<long long>(xref), 0);
  std::string table;
  for (const std::string& row : rows) table += row;
  return text +
         Object(xref_number, "<< /Type /XRef /Size " + std::to_string(xref_number + 1) +
                                 " /W [ 1 4 2 ] /Root 1 0 R /Length " +
                                 std::to_string(table.size()) + " >>\nstream\n" + table +
                                 "\nendstream") +
         "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string PdfWithLargeXrefStream(const std::vector<std::string>& objects, std::size_t padding) {
  std::string text = Header();
  std::string table = Row(0, 0, 65535);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    table += Row(1, static_cast<long long>(text.size()), 0);
    text += Object(i + 1, objects[i]);
  }
  const std::size_t xref = text.size();
  table += Row(1, static_cast<long long>(xref), 0);
  // The real rows come first; the zero bytes after them only read as more rows of type 0, past
  // /Size.
  const std::string data = Deflated(table, padding, '\0');
  return text +
         Object(objects.size() + 1, "<< /Type /XRef /Size " + std::to_string(objects.size() + 2) +
                                        " /W [ 1 4 2 ] /Root 1 0 R /Filter /FlateDecode /Length " +
                                        std::to_string(data.size()) + " >>\nstream\n" + data +
                                        "\nendstream") +
         "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

std::string Content(const std::string& tag) {
  const std::string text = "BT /F1 24 Tf 20 100 Td (" + tag + ") Tj ET";
  // /Length leaves out the newline before "endstream": for "D1" it is 33.
  return "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
}

std::string Font() { return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"; }

std::string Page(int parent, int contents, const std::string& extra) {
  // `extra` goes in verbatim after the other entries, so it may even repeat one of their keys.
  return "<< /Type /Page /Parent " + std::to_string(parent) +
         " 0 R /MediaBox [ 0 0 200 200 ] /Contents " + std::to_string(contents) +
         " 0 R /Resources << /Font << /F1 2 0 R >> >> " + extra + ">>";
}

// `depth` must be at least 1. For 2, objects 3 and 4 are the nodes, 5 is the page and 6 its
// content; each node's only kid is the next number, so the last one leads to the page.
std::string DeepTree(int depth) {
  // 1 the catalog, 2 the font, 3 ... the nodes, then the page and its
  // content.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 3 0 R >>", Font()};
  const int page = 3 + depth;
  for (int i = 0; i < depth; ++i) {
    const int number = 3 + i;
    const std::string parent = i == 0 ? "" : "/Parent " + std::to_string(number - 1) + " 0 R ";
    objects.push_back("<< /Type /Pages " + parent + "/Kids [ " + std::to_string(number + 1) +
                      " 0 R ] /Count 1 >>");
  }
  objects.push_back(Page(page - 1, page + 1));
  objects.push_back(Content("D1"));
  return Pdf(objects);
}

Reading Poppler(const std::string& path) {
  int status = -1;
  const std::string text = pdfmaker::Run("pdftotext " + Quoted(path) + " - 2>/dev/null", &status);
  Reading reading;
  reading.tags = TagsOfText(text);
  // A clean exit that yields no page still counts as unread.
  reading.read = status == 0 && !reading.tags.empty();
  return reading;
}

Reading Mupdf(const std::string& path) {
  int status = -1;
  const std::string text =
      pdfmaker::Run("mutool draw -q -F txt -o - " + Quoted(path) + " 2>&1", &status);
  Reading reading;
  // mutool goes on past some errors, but says so.
  if (status != 0 || text.find("error:") != std::string::npos) return reading;
  reading.tags = TagsOfText(text);
  reading.read = !reading.tags.empty();
  return reading;
}

Reading Ghostscript(const std::string& path) {
  testutil::TempDir dir;
  int status = -1;
  const std::string messages =
      pdfmaker::Run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=" +
                        Quoted(dir.File("p%05d.txt")) + " " + Quoted(path) + " 2>&1",
                    &status);
  Reading reading;
  if (status != 0 || messages.find("Error") != std::string::npos) return reading;
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    pages.push_back(entry.path().string());
  // Directory order is unspecified; the five-digit, zero-padded names make sorting by name the
  // page order.
  std::sort(pages.begin(), pages.end());
  std::string text;
  for (const std::string& page : pages) {
    const testutil::Bytes bytes = testutil::ReadFile(page);
    text += std::string(bytes.begin(), bytes.end()) + "\f";
  }
  reading.tags = TagsOfText(text);
  reading.read = !reading.tags.empty();
  return reading;
}

Reading Qpdf(const std::string& path) {
  Reading reading;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    // Matches the operator exactly as Content writes it, since this reads the raw content stream
    // and not rendered text.
    static const std::regex kTag(R"(\(([A-Z]+[0-9]+)\) Tj)");
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      Pl_Buffer buffer("contents");
      page.pipeContents(&buffer);
      auto data = buffer.getBufferSharedPointer();
      const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      std::smatch match;
      reading.tags.push_back(std::regex_search(text, match, kTag) ? match[1].str() : "?");
    }
    reading.read = !reading.tags.empty();
  } catch (...) {
    // An exception halfway would leave the tags of the pages before it; `read` is still false, as
    // it is set last.
    reading.tags.clear();
  }
  return reading;
}

}  // namespace hostile
