/*
 * Turns a PDF into plain strings, lists and maps that a test can compare with what it expects.
 * Most functions build a shell command for qpdf or a poppler tool, run it through pdfmaker::Run
 * and pick the answer out of its text or JSON; Links walks the pages with the qpdf library
 * instead. Page numbers and page objects become names through PageNames, so results stay readable
 * after a merge has moved pages. Json is a tolerant wrapper: a missing key, index or type reads as
 * null, empty, 0 or false, so lookups can be chained without checks.
 */
#include "pdf_reader.h"

#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "testing/pdf/pdf_maker.h"

namespace pdfreader {
namespace {

// The single quotes make the shell take spaces, dollar signs and the like in a path literally.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Greedy from the largest value down. The subtractive pairs such as "cm" and "iv" are entries of
// their own, so 1994 comes out as m, cm, xc, iv. The order of the table matters, and a number
// below 1 gives an empty string.
std::string Roman(long long n, bool upper) {
  static const std::pair<int, const char*> kDigits[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (auto& [value, digits] : kDigits)
    for (; n >= value; n -= value) out += digits;
  if (upper)
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Needs n to be at least 1. For 28, (28 - 1) % 26 is 1, the letter b, and (28 - 1) / 26 + 1 is 2,
// so the label is "bb".
std::string Letters(long long n, bool upper) {
  // a..z, then aa..zz, and so on.
  char letter = static_cast<char>((upper ? 'A' : 'a') + (n - 1) % 26);
  return std::string(static_cast<std::size_t>((n - 1) / 26 + 1), letter);
}

// Writes an item before its children, so lines come in reading order, two spaces deeper per level.
// The recursion ends at an item whose "kids" is empty or missing.
void OutlineLines(const Json& items, const std::vector<std::string>& tags, int depth,
                  std::vector<std::string>* lines) {
  for (const Json& item : items.Items()) {
    // An item without a destination page reads as 0 here, which the range check below turns into
    // "?".
    long long page = item["destpageposfrom1"].Integer();
    std::string tag =
        page >= 1 && page <= static_cast<long long>(tags.size()) ? tags[page - 1] : "?";
    std::string line =
        std::string(std::size_t{2} * depth, ' ') + item["title"].Text() + " -> " + tag;
    if (!item["kids"].Items().empty()) line += item["open"].Bool() ? " +" : " -";
    lines->push_back(line);
    OutlineLines(item["kids"], tags, depth + 1, lines);
  }
}

}  // namespace

std::vector<std::string> PageNames(const std::string& path) {
  std::vector<std::string> names = pdfmaker::PageTags(path);
  std::map<std::string, int> seen;
  // The count is kept under the tag as shown, before any mark is added: three pages showing S1
  // become S1, S1' and S1''. Pages without a tag all stay "?".
  for (auto& name : names)
    if (seen[name]++ > 0 && name != "?")
      name += std::string(static_cast<std::size_t>(seen[name] - 1), '\'');
  return names;
}

// On a value that is no dictionary the callback never runs, so the result is null, and a chain
// such as a["x"]["y"] holds up when "x" is missing.
Json Json::operator[](const std::string& key) const {
  JSON found = JSON::makeNull();
  json_.forEachDictItem([&](const std::string& k, JSON value) {
    if (k == key) found = std::move(value);
  });
  return Json(found);
}

Json Json::operator[](std::size_t index) const {
  auto items = Items();
  return index < items.size() ? items[index] : Json(JSON::makeNull());
}

// Empty for a value that is no array, so callers can loop over a missing list.
std::vector<Json> Json::Items() const {
  std::vector<Json> items;
  json_.forEachArrayItem([&](const JSON& value) { items.emplace_back(value); });
  return items;
}

std::vector<std::string> Json::Keys() const {
  std::vector<std::string> keys;
  json_.forEachDictItem([&](const std::string& key, const JSON&) { keys.push_back(key); });
  return keys;
}

// "u:Start" becomes "Start"; a PDF name such as "/D" has no such prefix and comes back whole.
std::string Json::Text() const {
  std::string text;
  if (!json_.getString(text)) return "";
  return text.rfind("u:", 0) == 0 ? text.substr(2) : text;
}

// A missing number gives 0, which callers can tell from a page position, since those count from 1.
long long Json::Integer() const {
  std::string number;
  return json_.getNumber(number) ? std::stoll(number) : 0;
}

bool Json::Bool() const {
  bool value = false;
  return json_.getBool(value) && value;
}

Json QpdfJson(const std::string& path, const std::vector<std::string>& keys) {
  std::string command = "qpdf --json=2";
  for (const auto& key : keys) command += " --json-key=" + key;
  int status = 0;
  std::string out = pdfmaker::Run(command + " " + Quoted(path) + " 2>/dev/null", &status);
  // Status 3 is qpdf's way of saying that it finished with warnings, so the JSON is still there to
  // parse; other failures throw rather than look like an empty document.
  if (status != 0 && status != 3) throw std::runtime_error("qpdf --json failed on " + path);
  return Json(JSON::parse(out));
}

std::map<std::string, std::string> NamedDests(const std::string& path) {
  std::vector<std::string> tags = PageNames(path);
  std::istringstream lines(pdfmaker::Run("pdfinfo -dests " + Quoted(path) + " 2>/dev/null"));
  // Takes the page number, skips the bracketed view and captures the quoted name; lines of another
  // form, such as the heading, do not match and are passed over.
  static const std::regex kLine(R"re(^\s*(\d+)\s+\[.*\]\s+"(.*)"\s*$)re");
  std::map<std::string, std::string> dests;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) continue;
    std::size_t page = std::stoul(match[1].str());
    dests[match[2].str()] = page >= 1 && page <= tags.size() ? tags[page - 1] : "?";
  }
  return dests;
}

std::vector<std::pair<std::string, std::string>> Links(const std::string& path) {
  std::vector<std::string> tags = PageNames(path);
  std::map<std::string, std::string> named = NamedDests(path);
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str());
  auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  // Explicit destinations refer to the page object itself, so pages are looked up by object and
  // generation number, not by position.
  std::map<QPDFObjGen, std::string> tag_of;
  for (std::size_t i = 0; i < pages.size(); ++i)
    tag_of[pages[i].getObjectHandle().getObjGen()] = i < tags.size() ? tags[i] : "?";
  std::vector<std::pair<std::string, std::string>> links;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (auto& annotation : pages[i].getAnnotations("/Link")) {
      QPDFObjectHandle link = annotation.getObjectHandle();
      QPDFObjectHandle dest = link.getKey("/Dest");
      QPDFObjectHandle action = link.getKey("/A");
      // /Dest wins; the action counts only where there is none.
      if (dest.isNull() && action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
        dest = action.getKey("/D");
      if (dest.isNull()) continue;  // a web link
      std::string to = "?";
      if (dest.isArray() && dest.getArrayNItems() > 0 && dest.getArrayItem(0).isIndirect()) {
        auto found = tag_of.find(dest.getArrayItem(0).getObjGen());
        if (found != tag_of.end()) to = found->second;
      } else if (dest.isString() || dest.isName()) {
        // A destination given as a name loses its leading slash, to match the keys NamedDests
        // reads from pdfinfo.
        auto found = named.find(dest.isString() ? dest.getUTF8Value() : dest.getName().substr(1));
        if (found != named.end()) to = found->second;
      }
      links.emplace_back(tag_of[pages[i].getObjectHandle().getObjGen()], to);
    }
  }
  return links;
}

std::vector<std::string> PageLabels(const std::string& path) {
  std::vector<std::string> labels;
  for (const Json& page : QpdfJson(path, {"pages"})["pages"].Items()) {
    Json label = page["label"];
    if (label.IsNull()) {
      labels.emplace_back();
      continue;
    }
    std::string style = label["/S"].Text();
    // A label without /St starts at 1. The number is used as given, with no offset added for the
    // page's place in its range; a label without a style shows its prefix alone.
    long long n = label["/St"].IsNull() ? 1 : label["/St"].Integer();
    std::string number;
    if (style == "/D") number = std::to_string(n);
    if (style == "/r" || style == "/R") number = Roman(n, style == "/R");
    if (style == "/a" || style == "/A") number = Letters(n, style == "/A");
    labels.push_back(label["/P"].Text() + number);
  }
  return labels;
}

std::vector<std::string> Outline(const std::string& path) {
  std::vector<std::string> lines;
  OutlineLines(QpdfJson(path, {"outlines"})["outlines"], PageNames(path), 0, &lines);
  return lines;
}

std::vector<Field> Fields(const std::string& path) {
  std::vector<std::string> tags = PageNames(path);
  std::vector<Field> fields;
  // The JSON lists widgets, so a field with several widgets appears several times. They are
  // gathered under the full name, in order of first appearance, with the value of the first.
  for (const Json& widget : QpdfJson(path, {"acroform"})["acroform"]["fields"].Items()) {
    std::string name = widget["fullname"].Text();
    long long page = widget["pageposfrom1"].Integer();
    std::string tag =
        page >= 1 && page <= static_cast<long long>(tags.size()) ? tags[page - 1] : "?";
    Field* field = nullptr;
    for (auto& known : fields)
      if (known.name == name) field = &known;
    if (!field) {
      fields.push_back({name, widget["value"].Text(), {}});
      // Taken after push_back, which may move the elements, and used before the next one.
      field = &fields.back();
    }
    field->pages.push_back(tag);
  }
  return fields;
}

std::string StructureText(const std::string& path) {
  return pdfmaker::Run("pdfinfo -struct-text " + Quoted(path) + " 2>/dev/null");
}

std::string Text(const std::string& path) {
  // The "-" sends the text to standard output instead of a file beside the PDF.
  return pdfmaker::Run("pdftotext " + Quoted(path) + " - 2>/dev/null");
}

std::string Scripts(const std::string& path) {
  return pdfmaker::Run("pdfinfo -js " + Quoted(path) + " 2>/dev/null");
}

std::vector<std::string> AttachmentKeys(const std::string& path) {
  return QpdfJson(path, {"attachments"})["attachments"].Keys();
}

std::vector<std::string> AttachmentNames(const std::string& path) {
  std::istringstream lines(pdfmaker::Run("pdfdetach -list " + Quoted(path) + " 2>/dev/null"));
  // Matches "1: notes.txt" and captures the file name; the line that gives the count has no number
  // followed by a colon and is skipped.
  static const std::regex kLine(R"(^\d+: (.*)$)");
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, kLine)) names.push_back(match[1].str());
  }
  return names;
}

}  // namespace pdfreader
