#include "testing/pdf/pdf_maker.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

Handle Image(QPDF& pdf, int seed) {
  const int size = 64;
  std::string pixels;
  pixels.reserve(std::size_t{3} * size * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      pixels.push_back(static_cast<char>((x * 4 + seed) & 0xff));
      pixels.push_back(static_cast<char>((y * 4) & 0xff));
      pixels.push_back(static_cast<char>((x ^ y) & 0xff));
    }
  Handle image = pdf.newStream(pixels);
  image.getDict().replaceKey("/Type", Handle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", Handle::newName("/Image"));
  image.getDict().replaceKey("/Width", Handle::newInteger(size));
  image.getDict().replaceKey("/Height", Handle::newInteger(size));
  image.getDict().replaceKey("/ColorSpace", Handle::newName("/DeviceRGB"));
  image.getDict().replaceKey("/BitsPerComponent", Handle::newInteger(8));
  return image;
}

std::string Contents(const std::string& tag, int n, const Options& options, bool image) {
  std::string tag_line = "BT /F1 24 Tf 72 720 Td (" + tag + std::to_string(n) + ") Tj ET\n";
  std::string text = options.tagged ? "/P <</MCID 0>> BDC\n" + tag_line + "EMC\n" : tag_line;
  text += "0.2 0.4 0.8 rg 72 700 m 540 700 l 540 704 l 72 704 l f\n";
  for (int line = 0; line < options.text_lines; ++line) {
    text += "BT /F1 10 Tf 72 " + std::to_string(680 - 12 * line) + " Td (Line " +
            std::to_string(line) +
            " of filler text that stands for a page of prose in a report.) Tj ET\n";
  }
  if (image) text += "q 128 0 0 128 400 80 cm /Im1 Do Q\n";
  if (options.layers && n == 1) {
    text += "/OC /L1 BDC BT /F1 12 Tf 72 640 Td (" + tag + "-shown) Tj ET EMC\n";
    text += "/OC /L2 BDC BT /F1 12 Tf 72 620 Td (" + tag + "-hidden) Tj ET EMC\n";
  }
  return text;
}

Handle Appearance(QPDF& pdf, const Handle& font, const std::string& value) {
  Handle appearance =
      pdf.newStream("/Tx BMC q BT /Helv 12 Tf 2 6 Td (" + value + ") Tj ET Q EMC\n");
  appearance.getDict().replaceKey("/Type", Handle::newName("/XObject"));
  appearance.getDict().replaceKey("/Subtype", Handle::newName("/Form"));
  appearance.getDict().replaceKey("/BBox", Parse(pdf, "[0 0 200 24]"));
  Handle resources = Parse(pdf, "<< /Font << >> >>");
  resources.getKey("/Font").replaceKey("/Helv", font);
  appearance.getDict().replaceKey("/Resources", resources);
  return appearance;
}

Handle Widget(QPDF& pdf, const Handle& font, const std::string& value) {
  Handle widget = pdf.makeIndirectObject(
      Parse(pdf, "<< /Type /Annot /Subtype /Widget /F 4 /Rect [72 600 272 624] >>"));
  widget.replaceKey("/AP", Parse(pdf, "<< >>"));
  widget.getKey("/AP").replaceKey("/N", Appearance(pdf, font, value));
  return widget;
}

void AddAnnotation(Handle page, const Handle& annotation) {
  if (!page.hasKey("/Annots")) page.replaceKey("/Annots", Handle::newArray());
  page.getKey("/Annots").appendItem(annotation);
}

// The field, on the first options.field_pages pages.
void AddForm(QPDF& pdf, std::vector<Handle> pages, const std::string& tag, const Options& options) {
  const std::string value = tag + " field";
  Handle font = pdf.makeIndirectObject(
      Parse(pdf, "<< /Type /Font /Subtype /Type1 /BaseFont /" + options.dr_font + " >>"));
  Handle field = Parse(pdf, "<< /FT /Tx /DA (/Helv 12 Tf 0 g) >>");
  field.replaceKey("/T", Handle::newString(options.field_name));
  field.replaceKey("/V", Handle::newString(value));
  std::vector<Handle> widgets;
  int count = std::max(1, std::min<int>(options.field_pages, static_cast<int>(pages.size())));
  if (count == 1) {
    Handle widget = Widget(pdf, font, value);
    for (auto& [key, item] : field.getDictAsMap()) widget.replaceKey(key, item);
    field = widget;
    widgets.push_back(widget);
  } else {
    field = pdf.makeIndirectObject(field);
    Handle kids = Handle::newArray();
    for (int i = 0; i < count; ++i) {
      Handle widget = Widget(pdf, font, value);
      widget.replaceKey("/Parent", field);
      kids.appendItem(widget);
      widgets.push_back(widget);
    }
    field.replaceKey("/Kids", kids);
  }
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    widgets[i].replaceKey("/P", pages[i]);
    AddAnnotation(pages[i], widgets[i]);
  }
  Handle form = Parse(pdf, "<< /Fields [] /DA (/Helv 0 Tf 0 g) /DR << /Font << >> >> >>");
  form.getKey("/Fields").appendItem(field);
  form.getKey("/DR").getKey("/Font").replaceKey("/Helv", font);
  if (options.form_extras) {
    form.replaceKey("/NeedAppearances", Handle::newBool(true));
    form.replaceKey("/SigFlags", Handle::newInteger(3));
    form.replaceKey("/CO", Handle::newArray({field}));
  }
  pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
}

Handle FitDest(const Handle& page) { return Handle::newArray({page, Handle::newName("/Fit")}); }

// A destination by name: a string for the name tree, a name for /Dests.
Handle DestName(const std::string& name, const Options& options) {
  return options.old_dests ? Handle::newName("/" + name) : Handle::newString(name);
}

Handle Link(QPDF& pdf, int y) {
  return pdf.makeIndirectObject(Parse(pdf, "<< /Type /Annot /Subtype /Link /Rect [72 " +
                                               std::to_string(y) + " 200 " +
                                               std::to_string(y + 20) + "] /Border [0 0 0] >>"));
}

// Returns the first page's link to the last page.
Handle AddPageLinks(QPDF& pdf, std::vector<Handle> pages, const std::string& tag,
                    const Options& options) {
  Handle first = pages.front(), last = pages.back();
  Handle by_page = Link(pdf, 80);
  by_page.replaceKey("/Dest", FitDest(last));
  AddAnnotation(first, by_page);
  Handle by_name = Link(pdf, 110);
  by_name.replaceKey("/Dest", DestName(tag + "-last", options));
  AddAnnotation(first, by_name);
  Handle common = Link(pdf, 140);
  common.replaceKey("/Dest", DestName("common", options));
  AddAnnotation(first, common);
  Handle action = Link(pdf, 170);
  action.replaceKey("/A", Parse(pdf, "<< /S /GoTo >>"));
  action.getKey("/A").replaceKey("/D", DestName(tag + "-last", options));
  AddAnnotation(first, action);
  Handle back = Link(pdf, 200);
  back.replaceKey("/A", Parse(pdf, "<< /S /GoTo >>"));
  back.getKey("/A").replaceKey("/D", FitDest(first));
  AddAnnotation(last, back);
  return by_page;
}

// A name tree of one leaf.
Handle NameTree(std::vector<std::pair<std::string, Handle>> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Handle names = Handle::newArray();
  for (auto& [key, value] : entries) {
    names.appendItem(Handle::newString(key));
    names.appendItem(value);
  }
  return Handle::newDictionary({{"/Names", names}});
}

Handle NamesDictionary(QPDF& pdf) {
  Handle root = pdf.getRoot();
  if (!root.hasKey("/Names")) root.replaceKey("/Names", Handle::newDictionary());
  return root.getKey("/Names");
}

void AddNamedDests(QPDF& pdf, std::vector<Handle> pages, const std::string& tag,
                   const Options& options) {
  std::vector<std::pair<std::string, Handle>> dests = {{tag + "-first", FitDest(pages.front())},
                                                       {tag + "-last", FitDest(pages.back())},
                                                       {"common", FitDest(pages.back())}};
  if (options.old_dests) {
    Handle dictionary = Handle::newDictionary();
    for (auto& [name, dest] : dests) dictionary.replaceKey("/" + name, dest);
    pdf.getRoot().replaceKey("/Dests", pdf.makeIndirectObject(dictionary));
  } else {
    NamesDictionary(pdf).replaceKey("/Dests", pdf.makeIndirectObject(NameTree(dests)));
  }
}

Handle OutlineItem(QPDF& pdf, const std::string& title, const Handle& parent, const Handle& dest) {
  Handle item = pdf.makeIndirectObject(Handle::newDictionary());
  item.replaceKey("/Title", Handle::newString(title));
  item.replaceKey("/Parent", parent);
  item.replaceKey("/Dest", dest);
  return item;
}

void Chain(Handle parent, std::vector<Handle> items, int count) {
  parent.replaceKey("/First", items.front());
  parent.replaceKey("/Last", items.back());
  parent.replaceKey("/Count", Handle::newInteger(count));
  for (std::size_t i = 1; i < items.size(); ++i) {
    items[i - 1].replaceKey("/Next", items[i]);
    items[i].replaceKey("/Prev", items[i - 1]);
  }
}

void AddOutline(QPDF& pdf, std::vector<Handle> pages, const std::string& tag,
                const Options& options) {
  Handle outlines = pdf.makeIndirectObject(Parse(pdf, "<< /Type /Outlines >>"));
  if (!options.rich_outline) {
    Chain(outlines, {OutlineItem(pdf, "Start", outlines, FitDest(pages.front()))}, 1);
  } else {
    Handle first = OutlineItem(pdf, tag + " first", outlines, FitDest(pages.front()));
    first.replaceKey("/C", Parse(pdf, "[1 0 0]"));
    first.replaceKey("/F", Handle::newInteger(2));
    Handle child =
        OutlineItem(pdf, tag + " child", first,
                    options.named_dests ? DestName(tag + "-last", options) : FitDest(pages.back()));
    Chain(first, {child}, 1);
    Handle last = OutlineItem(pdf, tag + " last", outlines, FitDest(pages.back()));
    Handle hidden = OutlineItem(pdf, tag + " hidden", last, FitDest(pages.front()));
    hidden.replaceKey("/F", Handle::newInteger(1));
    Chain(last, {hidden}, -1);
    Chain(outlines, {first, last}, 3);
  }
  pdf.getRoot().replaceKey("/Outlines", outlines);
}

void AddLabels(QPDF& pdf, const std::vector<LabelRange>& ranges) {
  Handle nums = Handle::newArray();
  for (const auto& range : ranges) {
    Handle label = Handle::newDictionary();
    if (!range.style.empty()) label.replaceKey("/S", Handle::newName(range.style));
    if (!range.prefix.empty()) label.replaceKey("/P", Handle::newString(range.prefix));
    if (range.start != 1) label.replaceKey("/St", Handle::newInteger(range.start));
    nums.appendItem(Handle::newInteger(range.first_page));
    nums.appendItem(label);
  }
  pdf.getRoot().replaceKey("/PageLabels", Handle::newDictionary({{"/Nums", nums}}));
}

void AddStructure(QPDF& pdf, std::vector<Handle> pages, const std::string& tag,
                  const Options& options, Handle link) {
  Handle root = pdf.makeIndirectObject(Parse(pdf, "<< /Type /StructTreeRoot >>"));
  Handle document = pdf.makeIndirectObject(Parse(pdf, "<< /Type /StructElem /S /Document >>"));
  document.replaceKey("/P", root);
  Handle kids = Handle::newArray();
  Handle nums = Handle::newArray();
  std::vector<std::pair<std::string, Handle>> ids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Handle element =
        pdf.makeIndirectObject(Parse(pdf, i == 0 ? "<< /Type /StructElem /S /Title /C /Box /K 0 >>"
                                                 : "<< /Type /StructElem /S /Para /K 0 >>"));
    element.replaceKey("/P", document);
    element.replaceKey("/Pg", pages[i]);
    std::string id = i == 0 ? "common" : tag + "-id" + std::to_string(i + 1);
    element.replaceKey("/ID", Handle::newString(id));
    ids.emplace_back(id, element);
    kids.appendItem(element);
    pages[i].replaceKey("/StructParents", Handle::newInteger(static_cast<long long>(i)));
    nums.appendItem(Handle::newInteger(static_cast<long long>(i)));
    nums.appendItem(Handle::newArray({element}));
  }
  long long next = static_cast<long long>(pages.size());
  if (link.isInitialized()) {
    Handle element = pdf.makeIndirectObject(Parse(pdf, "<< /Type /StructElem /S /Link >>"));
    element.replaceKey("/P", document);
    element.replaceKey("/Pg", pages.front());
    Handle reference = Parse(pdf, "<< /Type /OBJR >>");
    reference.replaceKey("/Obj", link);
    reference.replaceKey("/Pg", pages.front());
    element.replaceKey("/K", reference);
    kids.appendItem(element);
    link.replaceKey("/StructParent", Handle::newInteger(next));
    nums.appendItem(Handle::newInteger(next));
    nums.appendItem(element);
    ++next;
  }
  document.replaceKey("/K", kids);
  root.replaceKey("/K", Handle::newArray({document}));
  root.replaceKey("/ParentTree", pdf.makeIndirectObject(Handle::newDictionary({{"/Nums", nums}})));
  root.replaceKey("/ParentTreeNextKey", Handle::newInteger(next));
  root.replaceKey("/RoleMap", Parse(pdf, "<< /Para /P /Title " + options.title_role + " >>"));
  root.replaceKey("/ClassMap", Parse(pdf, "<< /Box << /O /Layout /BorderStyle /Solid >> >>"));
  root.replaceKey("/IDTree", pdf.makeIndirectObject(NameTree(ids)));
  pdf.getRoot().replaceKey("/StructTreeRoot", root);
  pdf.getRoot().replaceKey("/MarkInfo", Parse(pdf, "<< /Marked true >>"));
}

void AddLayers(QPDF& pdf, Handle first_page, const std::string& tag, const Options& options) {
  Handle shown = pdf.makeIndirectObject(Parse(pdf, "<< /Type /OCG >>"));
  shown.replaceKey("/Name", Handle::newString(tag + " shown"));
  Handle hidden = pdf.makeIndirectObject(Parse(pdf, "<< /Type /OCG >>"));
  hidden.replaceKey("/Name", Handle::newString(tag + " hidden"));
  first_page.getKey("/Resources")
      .replaceKey("/Properties", Handle::newDictionary({{"/L1", shown}, {"/L2", hidden}}));
  Handle config = Handle::newDictionary();
  config.replaceKey("/Name", Handle::newString(tag + " default"));
  if (options.base_off) {
    config.replaceKey("/BaseState", Handle::newName("/OFF"));
    config.replaceKey("/ON", Handle::newArray({shown}));
  } else {
    config.replaceKey("/OFF", Handle::newArray({hidden}));
  }
  config.replaceKey("/Order", Handle::newArray({shown, hidden}));
  config.replaceKey("/RBGroups", Handle::newArray({Handle::newArray({shown, hidden})}));
  config.replaceKey("/Locked", Handle::newArray({shown}));
  Handle all = Handle::newDictionary();
  all.replaceKey("/Name", Handle::newString(tag + " all"));
  all.replaceKey("/BaseState", Handle::newName("/ON"));
  Handle properties = Handle::newDictionary();
  properties.replaceKey("/OCGs", Handle::newArray({shown, hidden}));
  properties.replaceKey("/D", config);
  properties.replaceKey("/Configs", Handle::newArray({all}));
  pdf.getRoot().replaceKey("/OCProperties", properties);
}

void AddAttachments(QPDF& pdf, const std::string& tag) {
  std::vector<std::pair<std::string, Handle>> files;
  for (const std::string& name : {std::string("common.txt"), tag + ".txt"}) {
    Handle data = pdf.newStream(tag + "\n");
    data.getDict().replaceKey("/Type", Handle::newName("/EmbeddedFile"));
    Handle file_entry = pdf.makeIndirectObject(Parse(pdf, "<< /Type /Filespec >>"));
    file_entry.replaceKey("/F", Handle::newString(name));
    file_entry.replaceKey("/UF", Handle::newString(name));
    file_entry.replaceKey("/EF", Handle::newDictionary({{"/F", data}}));
    files.emplace_back(name, file_entry);
  }
  NamesDictionary(pdf).replaceKey("/EmbeddedFiles", pdf.makeIndirectObject(NameTree(files)));
}

void AddJavaScript(QPDF& pdf, const std::string& tag) {
  std::vector<std::pair<std::string, Handle>> scripts;
  for (const std::string& name : {std::string("common"), tag + "-js"}) {
    Handle script = Parse(pdf, "<< /S /JavaScript >>");
    script.replaceKey("/JS", Handle::newString("var origin = '" + tag + "/" + name + "';"));
    scripts.emplace_back(name, pdf.makeIndirectObject(script));
  }
  NamesDictionary(pdf).replaceKey("/JavaScript", pdf.makeIndirectObject(NameTree(scripts)));
}

}  // namespace

void MakePdf(const std::string& path, const std::string& tag, int pages, const Options& options) {
  QPDF pdf;
  pdf.emptyPDF();
  Handle font = pdf.makeIndirectObject(Parse(
      pdf, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  Handle image;
  std::vector<Handle> page_list;
  for (int n = 1; n <= pages; ++n) {
    bool with_image = options.image_every > 0 && n % options.image_every == 0;
    if (with_image && !image.isInitialized()) image = Image(pdf, 0);
    Handle resources = Parse(pdf, "<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    if (with_image) {
      resources.replaceKey("/XObject", Parse(pdf, "<< >>"));
      resources.getKey("/XObject").replaceKey("/Im1", image);
    }
    Handle page = pdf.makeIndirectObject(Parse(pdf, "<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", pdf.newStream(Contents(tag, n, options, with_image)));
    if (options.links) {
      AddAnnotation(page, pdf.makeIndirectObject(Parse(
                              pdf,
                              "<< /Type /Annot /Subtype /Link /Rect [72 50 200 70] /Border [0 0 0] "
                              "/A << /S /URI /URI (https://example.invalid/) >> >>")));
    }
    page_list.push_back(page);
  }
  if (pages > 0) {
    if (options.form_field) AddForm(pdf, page_list, tag, options);
    Handle link;
    if (options.page_links) link = AddPageLinks(pdf, page_list, tag, options);
    if (options.named_dests) AddNamedDests(pdf, page_list, tag, options);
    if (options.outline || options.rich_outline) AddOutline(pdf, page_list, tag, options);
    if (options.tagged) AddStructure(pdf, page_list, tag, options, link);
    if (options.layers) AddLayers(pdf, page_list.front(), tag, options);
  }
  if (!options.labels.empty()) AddLabels(pdf, options.labels);
  if (options.attachments) AddAttachments(pdf, tag);
  if (options.javascript) AddJavaScript(pdf, tag);
  if (options.stale_structure) {
    pdf.getRoot().removeKey("/StructTreeRoot");
    pdf.getRoot().removeKey("/MarkInfo");
  }
  if (!options.lang.empty()) pdf.getRoot().replaceKey("/Lang", Handle::newString(options.lang));
  if (!options.title.empty()) {
    Handle info = pdf.makeIndirectObject(Handle::newDictionary());
    info.replaceKey("/Title", Handle::newString(options.title));
    pdf.getTrailer().replaceKey("/Info", info);
  }
  if (!options.catalog_version.empty())
    pdf.getRoot().replaceKey("/Version", Handle::newName("/" + options.catalog_version));
  QPDFPageDocumentHelper helper(pdf);
  for (auto& page : page_list) helper.addPage(QPDFPageObjectHelper(page), false);

  QPDFWriter writer(pdf, path.c_str());
  writer.setStaticID(true);
  if (!options.header_version.empty()) writer.forcePDFVersion(options.header_version);
  if (options.object_streams) writer.setObjectStreamMode(qpdf_o_generate);
  if (options.encrypt) {
    writer.setR6EncryptionParameters(options.user_password.c_str(), options.owner_password.c_str(),
                                     true, true, true, true, true, true, qpdf_r3p_full, true);
  }
  writer.write();
}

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

int QpdfCheck(const std::string& path) {
  const std::string command = "qpdf --check '" + path + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Run(const std::string& command, int* status) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    out.append(buffer, n);
  int result = pclose(pipe.release());
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}

int QpdfPages(const std::string& path) {
  const std::string command = "qpdf --show-npages '" + path + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return -1;
  int pages = -1;
  if (std::fscanf(pipe.get(), "%d", &pages) != 1) return -1;
  return pages;
}

}  // namespace pdfmaker

namespace pdfmaker {

void AppendEmptyUpdates(const std::string& path, int count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::smatch root, size, start, info;
  const std::regex root_entry(R"(/Root (\d+ \d+ R))"), size_entry(R"(/Size (\d+))"),
      startxref(R"(startxref\s+(\d+)\s+%%EOF\s*$)");
  if (!std::regex_search(bytes, root, root_entry) || !std::regex_search(bytes, size, size_entry) ||
      !std::regex_search(bytes, start, startxref))
    throw std::runtime_error(path + ": no trailer to build on");
  std::string prev = start[1].str();
  const std::string root_ref = root[1].str(), size_value = size[1].str();
  const std::string info_entry =
      std::regex_search(bytes, info, std::regex(R"(/Info \d+ \d+ R)")) ? " " + info[0].str() : "";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  std::size_t at = bytes.size();
  for (int i = 0; i < count; ++i) {
    // A section of the free entry alone: it changes nothing.
    std::string section = "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size " + size_value +
                          " /Root " + root_ref + info_entry + " /Prev " + prev +
                          " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    prev = std::to_string(at);
    at += section.size();
    out << section;
  }
}

}  // namespace pdfmaker
