/*
 * Builds small PDF files in memory with qpdf and writes them out, then reads files back so that
 * tests can compare what they hold. MakePdf stamps each page with a tag and its number, PageTags
 * pulls those stamps out again in page order, and Tags and Concat build the list to expect, say
 * for two files joined end to end. The two remaining checks run the qpdf command-line tool in a
 * separate process, so they need it on the path and see only what has already been written to
 * disk.
 */
#include "pdf_maker.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <stdexcept>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace pdfmaker {
namespace {

using Handle = QPDFObjectHandle;

Handle Parse(QPDF& pdf, const std::string& text) { return Handle::parse(&pdf, text); }

// The stream carries raw samples with no filter, so its length must equal width times height times
// three: 64 * 64 * 3 = 12288 bytes. Changing the size, colour space or bit depth means changing
// the pixel loop with it.
Handle Image(QPDF& pdf, int seed) {
  const int size = 64;
  std::string pixels;
  pixels.reserve(size * size * 3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // The mask wraps the sum into one byte: x = 63 with seed 8 gives 260, stored as 4. The seed
      // alters red alone.
      pixels.push_back(static_cast<char>((x * 4 + seed) & 0xff));
      pixels.push_back(static_cast<char>((y * 4) & 0xff));
      pixels.push_back(static_cast<char>((x ^ y) & 0xff));
    }
  Handle image = pdf.newStream(pixels);
  image.getDict().replaceKey(
      "/Type", Handle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", Handle::newName("/Image"));
  image.getDict().replaceKey("/Width", Handle::newInteger(size));
  image.getDict().replaceKey("/Height", Handle::newInteger(size));
  image.getDict().replaceKey("/ColorSpace", Handle::newName("/DeviceRGB"));
  image.getDict().replaceKey("/BitsPerComponent", Handle::newInteger(8));
  return image;
}

// The stamp comes first and is a single word, such as (A1) for tag A and page 1, because PageTags
// takes the first string of that form. The tag goes in unescaped and should be letters only. The
// filler strings contain spaces, so they can't be mistaken for a stamp.
std::string Contents(const std::string& tag, int n, int text_lines, bool image) {
  std::string text = "BT /F1 24 Tf 72 720 Td (" + tag + std::to_string(n) + ") Tj ET\n";
  text += "0.2 0.4 0.8 rg 72 700 m 540 700 l 540 704 l 72 704 l f\n";
  for (int line = 0; line < text_lines; ++line) {
    text += "BT /F1 10 Tf 72 " + std::to_string(680 - 12 * line) +
            " Td (Line " + std::to_string(line) +
            " of filler text that stands for a page of prose in a report.) Tj ET\n";
  }
  if (image) text += "q 128 0 0 128 400 80 cm /Im1 Do Q\n";
  return text;
}

// Field and widget annotation are one dictionary here, which is why the caller can put the same
// object in both /Annots and /Fields. The /BBox of 200 by 24 equals the size of /Rect, so the
// appearance is drawn unscaled.
Handle FieldWidget(QPDF& pdf, const std::string& name, const std::string& value) {
  Handle appearance = pdf.newStream("/Tx BMC q BT /Helv 12 Tf 2 6 Td (" + value +
                                    ") Tj ET Q EMC\n");
  appearance.getDict().replaceKey("/Type", Handle::newName("/XObject"));
  appearance.getDict().replaceKey("/Subtype", Handle::newName("/Form"));
  appearance.getDict().replaceKey("/BBox", Parse(pdf, "[0 0 200 24]"));
  appearance.getDict().replaceKey(
      "/Resources",
      Parse(pdf, "<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
  Handle widget = pdf.makeIndirectObject(Parse(
      pdf, "<< /Type /Annot /Subtype /Widget /FT /Tx /F 4 /Rect [72 600 272 624] "
           "/DA (/Helv 12 Tf 0 g) >>"));
  widget.replaceKey("/T", Handle::newString(name));
  widget.replaceKey("/V", Handle::newString(value));
  widget.replaceKey("/AP", Parse(pdf, "<< >>"));
  widget.getKey("/AP").replaceKey("/N", appearance);
  return widget;
}

}  // namespace

void MakePdf(const std::string& path, const std::string& tag, int pages,
             const Options& options) {
  QPDF pdf;
  pdf.emptyPDF();
  Handle font = pdf.makeIndirectObject(
      Parse(pdf, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  Handle image;
  QPDFPageDocumentHelper helper(pdf);
  for (int n = 1; n <= pages; ++n) {
    // Testing for a positive interval first avoids a modulo by zero. An interval of 3 over 7 pages
    // puts the image on pages 3 and 6.
    bool with_image = options.image_every > 0 && n % options.image_every == 0;
    // Made at the first page that needs it, then shared by reference, so the file holds at most
    // one copy.
    if (with_image && !image.isInitialized()) image = Image(pdf, 0);
    Handle resources = Parse(pdf, "<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    if (with_image) {
      resources.replaceKey("/XObject", Parse(pdf, "<< >>"));
      resources.getKey("/XObject").replaceKey("/Im1", image);
    }
    Handle page = pdf.makeIndirectObject(Parse(pdf, "<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents",
                    pdf.newStream(Contents(tag, n, options.text_lines, with_image)));
    Handle annots = Handle::newArray();
    if (options.links) {
      annots.appendItem(pdf.makeIndirectObject(Parse(
          pdf, "<< /Type /Annot /Subtype /Link /Rect [72 50 200 70] /Border [0 0 0] "
               "/A << /S /URI /URI (https://example.invalid/) >> >>")));
    }
    if (options.form_field && n == 1) {
      Handle widget = FieldWidget(pdf, options.field_name, tag + " field");
      // Page and widget point at each other through /P and /Annots; both are indirect objects, so
      // the cycle runs through references.
      widget.replaceKey("/P", page);
      annots.appendItem(widget);
      Handle form = Parse(pdf, "<< /Fields [] /DA (/Helv 0 Tf 0 g) >>");
      form.getKey("/Fields").appendItem(widget);
      form.replaceKey("/DR", Parse(pdf, "<< /Font << >> >>"));
      // The /DA strings name /Helv, so the form's default resources must define it too.
      form.getKey("/DR").getKey("/Font").replaceKey(
          "/Helv", widget.getKey("/AP").getKey("/N").getDict().getKey("/Resources")
                       .getKey("/Font").getKey("/Helv"));
      pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
    }
    if (annots.getArrayNItems() > 0) page.replaceKey("/Annots", annots);
    helper.addPage(QPDFPageObjectHelper(page), false);
  }
  // The destination needs an existing first page, so the outline comes after the page loop and is
  // skipped for zero pages.
  if (options.outline && pages > 0) {
    Handle outlines = pdf.makeIndirectObject(Parse(pdf, "<< /Type /Outlines /Count 1 >>"));
    Handle item = pdf.makeIndirectObject(Parse(pdf, "<< /Title (Start) >>"));
    item.replaceKey("/Parent", outlines);
    Handle dest = Handle::newArray();
    dest.appendItem(pdf.getAllPages().at(0));
    dest.appendItem(Handle::newName("/Fit"));
    item.replaceKey("/Dest", dest);
    outlines.replaceKey("/First", item);
    outlines.replaceKey("/Last", item);
    pdf.getRoot().replaceKey("/Outlines", outlines);
  }

  QPDFWriter writer(pdf, path.c_str());
  // A fixed /ID keeps the identifier from differing between runs.
  writer.setStaticID(true);
  if (options.object_streams) writer.setObjectStreamMode(qpdf_o_generate);
  if (options.encrypt) {
    // Every permission is granted, printing is full and metadata is encrypted too; only the
    // passwords vary.
    writer.setR6EncryptionParameters(options.user_password.c_str(),
                                     options.owner_password.c_str(), true, true, true,
                                     true, true, true, qpdf_r3p_full, true);
  }
  writer.write();
}

// Returns one entry per page, with "?" where no stamp is found, so positions still match page
// numbers. No password is given, so a file that needs one to open makes processFile throw.
std::vector<std::string> PageTags(const std::string& path) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str());
  static const std::regex kTag(R"(\(([A-Za-z]+[0-9]+)\) Tj)");
  std::vector<std::string> tags;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    Pl_Buffer buffer("contents");
    page.pipeContents(&buffer);
    auto data = buffer.getBufferSharedPointer();
    std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    std::smatch match;
    tags.push_back(std::regex_search(text, match, kTag) ? match[1].str() : "?");
  }
  return tags;
}

std::vector<std::string> Tags(const std::string& tag, int pages) {
  std::vector<std::string> tags;
  for (int n = 1; n <= pages; ++n) tags.push_back(tag + std::to_string(n));
  return tags;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns the tool's own exit status, 0 when it finds no problem, or -1 if the command didn't exit
// normally.
int QpdfCheck(const std::string& path) {
  const std::string command = "qpdf --check '" + path + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int QpdfPages(const std::string& path) {
  const std::string command = "qpdf --show-npages '" + path + "' 2>/dev/null";
  // The deleter closes the pipe on each return path, and isn't run when popen yields null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return -1;
  int pages = -1;
  // Output that doesn't start with a number, as when qpdf can't open the file, gives -1, which
  // differs from a real count of 0.
  if (std::fscanf(pipe.get(), "%d", &pages) != 1) return -1;
  return pages;
}

}  // namespace pdfmaker
