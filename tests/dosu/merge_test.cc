// What a merged document keeps of each file, feature by feature: a file
// "T" added to a document "S" (as AddPDF adds the former target to the
// source's copy), read back with poppler's tools and qpdf. Each feature is
// tried where only the document has it, where only the added file has it,
// where both have it and their names clash, and with a file added to a copy
// of itself; and each on every way DOSU writes a merged file: as an update
// appended to the document's bytes, as one appended to the added file's
// bytes (where the pair allows it; else on the document's), and whole (the
// document made to carry more update sections than DOSU appends to).
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "dosu/dosu.h"
#include "pdf_reader.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

using pdfmaker::LabelRange;
using pdfmaker::MakePdf;
using pdfmaker::Options;
using pdfmaker::QpdfCheck;
using Handle = QPDFObjectHandle;
using Links = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// The code returned is the first failure. A failed open returns before there is a handle to close.
// After that the close runs even when the add failed, and the add's code wins over the close's.
int Merge(const std::string& document, const std::string& added, int mode = DOSU_MODE_CHANGE) {
  DOSU_HANDLE doc = nullptr;
  int rc = DOSU_open(document.c_str(), mode, &doc);
  if (rc != DOSU_OK) return rc;
  rc = DOSU_addPDF(doc, added.c_str());
  int closed = DOSU_close(&doc);
  return rc != DOSU_OK ? rc : closed;
}

// The names of a file's pages, or those of its second copy in a merge.
std::string Second(const std::string& name) { return name + "'"; }
Strings Second(Strings names) {
  for (auto& name : names) name = Second(name);
  return names;
}
// Both ends get the mark, because a link in the second copy has to lead to a page of that copy:
// {"S1", "S3"} becomes {"S1'", "S3'"}.
Links Second(Links links) {
  for (auto& link : links) link = {Second(link.first), Second(link.second)};
  return links;
}
// The order of the arguments matters, as the lists are compared item by item: the document's
// entries go first, the added file's after them.
template <typename T>
std::vector<T> Join(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The size is tested first so that std::equal never reads past the end of a shorter file. An empty
// start matches any bytes.
bool StartsWith(const testutil::Bytes& bytes, const testutil::Bytes& start) {
  return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

// The parameter: how the merged file is written.
enum class Way { kUpdate, kOnAdded, kWhole };

// Every TEST_P below runs once for each Way. A test usually calls Merged, which makes the two
// files, prepares the document, merges, has qpdf check the result and hands back its path for
// reading.
class MergeTest : public ::testing::TestWithParam<Way> {
 protected:
  bool Whole() const { return GetParam() == Way::kWhole; }
  // False for kOnAdded even when that merge ends up appended to the document, so a test that needs
  // the document's bytes in front asks this and not !Whole().
  bool OnDocument() const { return GetParam() == Way::kUpdate; }

  // Makes the document at path take the way of writing under test.
  void Prepare(const std::string& path) const {
    // Changes the file in place, so it has to run after MakePdf and before MergeInto, which takes
    // the bytes it finds then as the document's own.
    if (Whole()) pdfmaker::AppendEmptyUpdates(path, 16);
  }

  // Merges t into s; checks which way it was written.
  void MergeInto(const std::string& s, const std::string& t) {
    // Both files are read before the merge because the result replaces s, and the prefix checks
    // below need its former bytes.
    const testutil::Bytes before = testutil::ReadFile(s), added = testutil::ReadFile(t);
    // A failed assertion leaves only this function. Merged goes on to its own qpdf check and still
    // returns the path.
    ASSERT_EQ(Merge(s, t,
                    DOSU_MODE_CHANGE |
                        (GetParam() == Way::kOnAdded ? DOSU_BASE_ADDED : DOSU_BASE_DOCUMENT)),
              DOSU_OK);
    const testutil::Bytes merged = testutil::ReadFile(s);
    // Basing the result on the added file is a request that the pair may not allow, so either
    // file's bytes may come first here. What may not happen is a result that starts with neither.
    if (GetParam() == Way::kOnAdded) {
      EXPECT_TRUE(StartsWith(merged, added) || StartsWith(merged, before));
    } else {
      // One comparison covers two rules: an update must begin with the document's old bytes, and a
      // file written whole must not.
      EXPECT_EQ(StartsWith(merged, before), !Whole());
    }
  }

  // s.pdf (tag S, `document`) with t.pdf (tag T, `added`, or with `same` a
  // copy of s.pdf) added; returns the merged file.
  std::string Merged(const Options& document, const Options& added, bool same = false,
                     int pages = 3) {
    // Every call uses the same two names, so within one test the returned path holds this merge's
    // result only until the next call.
    std::string s = dir_.File("s.pdf"), t = dir_.File("t.pdf");
    MakePdf(s, "S", pages, document);
    if (same) {
      // The copy is taken before Prepare, so t.pdf never carries the extra update sections.
      // Overwriting is needed because an earlier case of the same test may have left a t.pdf. The
      // `added` options play no part here, and the copy's pages are named S1, S2 and so on, like
      // the document's.
      std::filesystem::copy_file(s, t, std::filesystem::copy_options::overwrite_existing);
    } else {
      MakePdf(t, "T", pages, added);
    }
    Prepare(s);
    MergeInto(s, t);
    // An expectation and not an assertion, so a case that qpdf complains about still has its
    // contents compared by the caller.
    EXPECT_EQ(QpdfCheck(s), 0);
    return s;
  }

  testutil::TempDir dir_;
};

// --- Pages and named destinations ------------------------------------------

// The links of a three-page file made with PageLinks: four on page 1 to
// page 3 (by page, by its own name, by "common", by a GoTo action), one on
// page 3 back to page 1.
Links FileLinks(const std::string& tag) {
  // The order is the one in which the links are read back. For the tag "T" the result is {"T1",
  // "T3"} four times, then {"T3", "T1"}.
  std::string first = tag + "1", last = tag + "3";
  return {{first, last}, {first, last}, {first, last}, {first, last}, {last, first}};
}

// `suffix` goes on the destination names and `page_suffix` on the pages they lead to, while
// `common` is given in full. FileDests("S", "common+1", "+1", "'") thus gives "S-first+1" to
// "S1'", "S-last+1" to "S3'" and "common+1" to "S3'", which is what the second copy of a file
// should have.
std::map<std::string, std::string> FileDests(const std::string& tag, const std::string& common,
                                             const std::string& suffix = "",
                                             const std::string& page_suffix = "") {
  return {{tag + "-first" + suffix, tag + "1" + page_suffix},
          {tag + "-last" + suffix, tag + "3" + page_suffix},
          {common, tag + "3" + page_suffix}};
}

// Inserting keeps the entry of `a` where a key is in both maps, so the caller must pass names in
// `b` that already carry their "+1"; otherwise an expected entry would vanish silently.
std::map<std::string, std::string> Both(std::map<std::string, std::string> a,
                                        const std::map<std::string, std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Two tests share these cases: one compares `links` in order, the other compares `dests` as a
// whole map.
struct DestCase {
  const char* name;
  Options document, added;
  bool same;
  std::map<std::string, std::string> dests;
  Links links;
};

// These two must stand above kDestCases, which copies them: objects at namespace scope in one
// source file are initialised in the order of their definitions.
const Options kLinked = Options().PageLinks().NamedDests();
const Options kLinkedOld = Options().PageLinks().NamedDests(true);

// Only names that clash are renamed. Between S and T that is "common" alone, so "T-first" and
// "T-last" stay as they are. In a copy of itself every name clashes, and all three get "+1". The
// expected links do not depend on the renaming, since a link by name must follow its destination
// to the new name.
const DestCase kDestCases[] = {
    {"only the added file", Options(), kLinked, false, FileDests("T", "common"), FileLinks("T")},
    {"only the document", kLinked, Options(), false, FileDests("S", "common"), FileLinks("S")},
    {"both, \"common\" in each", kLinked, kLinked, false,
     Both(FileDests("S", "common"), FileDests("T", "common+1")),
     Join(FileLinks("S"), FileLinks("T"))},
    {"both, the added file's in a /Dests dictionary", kLinked, kLinkedOld, false,
     Both(FileDests("S", "common"), FileDests("T", "common+1")),
     Join(FileLinks("S"), FileLinks("T"))},
    {"both, the document's in a /Dests dictionary", kLinkedOld, kLinked, false,
     Both(FileDests("S", "common"), FileDests("T", "common+1")),
     Join(FileLinks("S"), FileLinks("T"))},
    {"a copy of itself", kLinked, kLinked, true,
     Both(FileDests("S", "common"), FileDests("S", "common+1", "+1", "'")),
     Join(FileLinks("S"), Second(FileLinks("S")))},
};

TEST_P(MergeTest, EveryLinkLandsOnThePageItLedToInItsOwnFile) {
  for (const auto& c : kDestCases) {
    SCOPED_TRACE(c.name);
    std::string merged = Merged(c.document, c.added, c.same);
    Strings first = {"S1", "S2", "S3"};
    // The document's pages come first and the added file's after them. In a merge with itself the
    // second set is told apart by the mark that Second puts on.
    EXPECT_EQ(pdfreader::PageNames(merged),
              Join(first, c.same ? Second(first) : Strings{"T1", "T2", "T3"}));
    EXPECT_EQ(pdfreader::Links(merged), c.links);
  }
}

TEST_P(MergeTest, NamedDestinationsJoinTheDocumentsRenamedOnAClash) {
  for (const auto& c : kDestCases) {
    SCOPED_TRACE(c.name);
    // The whole maps are compared, so a name that was lost, added or left pointing at the other
    // file's page fails the case.
    EXPECT_EQ(pdfreader::NamedDests(Merged(c.document, c.added, c.same)), c.dests);
  }
}

// --- Outline ---------------------------------------------------------------

Strings FileOutline(const std::string& tag, const std::string& pages = "") {
  // An item ending in " +" is open and one ending in " -" is closed; children are indented by two
  // spaces. The "hidden" item sits under the closed "last", so it is in the outline but not among
  // the items shown.
  return {
      tag + " first -> " + tag + "1" + pages + " +", "  " + tag + " child -> " + tag + "3" + pages,
      tag + " last -> " + tag + "3" + pages + " -", "  " + tag + " hidden -> " + tag + "1" + pages};
}

// The item titled `title`, searched depth first.
Handle OutlineItem(std::vector<QPDFOutlineObjectHelper> items, const std::string& title) {
  // An item is tested before its children and before its later siblings, so when a title occurs
  // twice, as in a merge with itself, the document's own item is the one found. A null handle
  // means that no item has the title.
  for (auto& item : items) {
    if (item.getTitle() == title) return item.getObjectHandle();
    Handle found = OutlineItem(item.getKids(), title);
    if (!found.isNull()) return found;
  }
  return Handle::newNull();
}

TEST_P(MergeTest, TheAddedFilesOutlineFollowsTheDocumentsWithItsStateAndStyle) {
  const Options outline = Options().RichOutline().NamedDests();
  struct Case {
    const char* name;
    Options document, added;
    bool same;
    Strings lines;
  } const cases[] = {
      {"only the added file", Options(), outline, false, FileOutline("T")},
      {"only the document", outline, Options(), false, FileOutline("S")},
      {"both", outline, outline, false, Join(FileOutline("S"), FileOutline("T"))},
      {"a copy of itself", outline, outline, true, Join(FileOutline("S"), FileOutline("S", "'"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string merged = Merged(c.document, c.added, c.same);
    EXPECT_EQ(pdfreader::Outline(merged), c.lines);
    // Style, colour and the count of items shown, as qpdf reads them.
    QPDF pdf;
    pdf.processFile(merged.c_str());
    auto top = QPDFOutlineDocumentHelper(pdf).getTopLevelOutlines();
    // The first expected line starts with the tag, so this is "S" wherever the document has an
    // outline and "T" only where the added file alone has one. The style of an added item is
    // therefore checked in that case.
    std::string tag = c.lines.front().substr(0, 1);
    Handle first = OutlineItem(top, tag + " first"), hidden = OutlineItem(top, tag + " hidden");
    EXPECT_EQ(first.getKey("/C").unparse(), "[ 1 0 0 ]");
    EXPECT_EQ(first.getKey("/F").unparse(), "2");
    EXPECT_EQ(hidden.getKey("/F").unparse(), "1");
    // Each file brings two top-level items, one of them open with a single child. With one outline
    // that is 2 + 2 / 2 = 3 items shown, with two it is 4 + 4 / 2 = 6. The child of the closed
    // item must not be counted.
    EXPECT_EQ(pdf.getRoot().getKey("/Outlines").getKey("/Count").getIntValue(),
              static_cast<long long>(top.size()) + static_cast<long long>(top.size()) / 2);
  }
}

// --- Page labels -----------------------------------------------------------

TEST_P(MergeTest, EveryPageKeepsTheLabelItShowedInItsOwnFile) {
  // Ranges start at page indexes counted from 0. Pages 1 and 2 show "i" and "ii", and the range at
  // index 2 starts its own count, so page 3 shows "X-1".
  const Options labelled = Options().Labels({{0, "/r", ""}, {2, "/D", "X-"}});
  // The range begins on the second page with the third letter, which gives "C" and "D". The first
  // page has no range of its own and is expected to show "1".
  const Options from_page_two = Options().Labels({{1, "/A", "", 3}});
  // Once either file has labels, the pages of a file without any are expected to show the numbers
  // they had there. The added pages read "1", "2", "3" and not "4", "5", "6", and they must not
  // carry on the document's last range either.
  struct Case {
    const char* name;
    Options document, added;
    bool same;
    Strings labels;
  } const cases[] = {
      {"both",
       labelled,
       Options().Labels({{0, "/D", "T-", 4}}),
       false,
       {"i", "ii", "X-1", "T-4", "T-5", "T-6"}},
      {"only the document", labelled, Options(), false, {"i", "ii", "X-1", "1", "2", "3"}},
      {"only the added file", Options(), labelled, false, {"1", "2", "3", "i", "ii", "X-1"}},
      {"the added file's from its second page",
       labelled,
       from_page_two,
       false,
       {"i", "ii", "X-1", "1", "C", "D"}},
      {"neither", Options(), Options(), false, {"", "", "", "", "", ""}},
      {"a copy of itself", labelled, labelled, true, {"i", "ii", "X-1", "i", "ii", "X-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string merged = Merged(c.document, c.added, c.same);
    EXPECT_EQ(pdfreader::PageLabels(merged), c.labels);
    // Only the case where neither file has labels expects an empty first one. There the merge must
    // not bring in page labels at all, which empty strings from poppler alone would not show.
    if (c.labels.front().empty()) {
      EXPECT_TRUE(pdfreader::QpdfJson(merged, {"pagelabels"})["pagelabels"].Items().empty());
    }
  }
}

// --- Form --------------------------------------------------------------------

// What qpdf reads of the form besides its fields: the base font each
// field's default appearance finds in the form's resources, the flags, the
// calculation order, and whether every widget's /P is the page it is on.
struct FormFacts {
  // Keyed by the field's full name. The value "?" stands for a font name that the form's resources
  // do not hold, so a lost font shows up as a mismatch and not as a missing entry.
  std::map<std::string, std::string> fonts;
  bool need_appearances = false;
  long long sig_flags = 0;
  Strings calculation_order;
  // Starts true and is cleared by the first widget that disagrees, so a file without widgets
  // counts as consistent.
  bool widgets_know_their_pages = true;
};

FormFacts ReadForm(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  QPDFAcroFormDocumentHelper helper(pdf);
  Handle form = pdf.getRoot().getKey("/AcroForm");
  FormFacts facts;
  // Takes the font's resource name out of a default appearance: in "/F1 12 Tf 0 g" the group
  // captures "F1". It is static so that the expression is compiled once and not for every file
  // read.
  static const std::regex kFont(R"(/(\S+)\s+[0-9.]+\s+Tf)");
  for (auto& field : helper.getFormFields()) {
    std::smatch match;
    std::string da = field.getDefaultAppearance();
    // A field whose appearance sets no font is left out of the map, so it would make the
    // comparison fail where a font is expected.
    if (!std::regex_search(da, match, kFont)) continue;
    // The name is looked up in the merged form's own resources. If two files use one name for
    // different fonts, this finds the right one only when the resource and the appearance string
    // were changed together.
    Handle font = form.getKey("/DR").getKey("/Font").getKey("/" + match[1].str());
    facts.fonts[field.getFullyQualifiedName()] =
        font.isDictionary() ? font.getKey("/BaseFont").getName().substr(1) : "?";
  }
  // A missing entry, or one of another type, counts as false here and as 0 for the signature flags
  // below, so a form that sets neither needs no case of its own.
  facts.need_appearances =
      form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue();
  facts.sig_flags =
      form.getKey("/SigFlags").isInteger() ? form.getKey("/SigFlags").getIntValue() : 0;
  if (form.getKey("/CO").isArray())
    for (auto& field : form.getKey("/CO").getArrayAsVector())
      facts.calculation_order.push_back(QPDFFormFieldObjectHelper(field).getFullyQualifiedName());
  // Object numbers are compared and not contents, because in a file merged with itself two pages
  // can look exactly alike.
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
    for (auto& widget : page.getAnnotations("/Widget"))
      if (widget.getObjectHandle().getKey("/P").getObjGen() != page.getObjectHandle().getObjGen())
        facts.widgets_know_their_pages = false;
  return facts;
}

TEST_P(MergeTest, TheAddedFilesFieldsJoinTheFormWhole) {
  using pdfreader::Field;
  const Options two_pages = Options().Form("name", 2);
  // An expected field lists its full name, its value and the page of each of its widgets. On a
  // clash the added field becomes "name+1" as a whole: it keeps its own value and its widgets stay
  // on its own pages, and it is not joined to the document's field of that name.
  struct Case {
    const char* name;
    Options document, added;
    bool same;
    std::vector<Field> fields;
    std::map<std::string, std::string> fonts;
  } const cases[] = {
      {"only the added file",
       Options(),
       two_pages,
       false,
       {{"name", "T field", {"T1", "T2"}}},
       {{"name", "Helvetica"}}},
      {"only the document",
       two_pages,
       Options(),
       false,
       {{"name", "S field", {"S1", "S2"}}},
       {{"name", "Helvetica"}}},
      {"both, one name",
       two_pages,
       two_pages,
       false,
       {{"name", "S field", {"S1", "S2"}}, {"name+1", "T field", {"T1", "T2"}}},
       {{"name", "Helvetica"}, {"name+1", "Helvetica"}}},
      {"both, other names",
       Options().Form("first", 1),
       Options().Form("second", 3),
       false,
       {{"first", "S field", {"S1"}}, {"second", "T field", {"T1", "T2", "T3"}}},
       {{"first", "Helvetica"}, {"second", "Helvetica"}}},
      {"both, one font name for other fonts",
       two_pages,
       Options().Form("name", 2).DrFont("Courier"),
       false,
       {{"name", "S field", {"S1", "S2"}}, {"name+1", "T field", {"T1", "T2"}}},
       {{"name", "Helvetica"}, {"name+1", "Courier"}}},
      {"a copy of itself",
       two_pages,
       two_pages,
       true,
       {{"name", "S field", {"S1", "S2"}}, {"name+1", "S field", {"S1'", "S2'"}}},
       {{"name", "Helvetica"}, {"name+1", "Helvetica"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string merged = Merged(c.document, c.added, c.same);
    EXPECT_EQ(pdfreader::Fields(merged), c.fields);
    FormFacts facts = ReadForm(merged);
    // In the Courier case both files use one resource name for different fonts. "name" must still
    // find Helvetica and "name+1" Courier, so neither file's font may replace the other's.
    EXPECT_EQ(facts.fonts, c.fonts);
    EXPECT_TRUE(facts.widgets_know_their_pages);
  }
}

TEST_P(MergeTest, FormFlagsAndCalculationOrdersAreMerged) {
  // A flag set in either file is set in the result. Both files giving 3 must give 3 and not 6, so
  // the bits are united and not summed. The calculation order names the fields as they are after
  // renaming, which is why the added file alone yields "name+1".
  struct Case {
    const char* name;
    Options document, added;
    bool need_appearances;
    long long sig_flags;
    Strings order;
  } const cases[] = {
      {"only the added file sets them",
       Options().Form(),
       Options().Form().FormExtras(),
       true,
       3,
       {"name+1"}},
      {"only the document", Options().Form().FormExtras(), Options().Form(), true, 3, {"name"}},
      {"both",
       Options().Form().FormExtras(),
       Options().Form().FormExtras(),
       true,
       3,
       {"name", "name+1"}},
      {"neither", Options().Form(), Options().Form(), false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormFacts facts = ReadForm(Merged(c.document, c.added));
    EXPECT_EQ(facts.need_appearances, c.need_appearances);
    EXPECT_EQ(facts.sig_flags, c.sig_flags);
    EXPECT_EQ(facts.calculation_order, c.order);
  }
}

// --- Structure ---------------------------------------------------------------

// What pdfinfo -struct-text shows of a file tagged with `role` for its
// title, its ID "common" suffixed with `common`, the others with `own`;
// object numbers left out.
std::string FileStructure(const std::string& tag, const std::string& role,
                          const std::string& common = "", const std::string& own = "") {
  // The spacing has to match pdfinfo's output exactly. FileStructure("T", "H2", "+1") starts with
  // "Document" and "H2 <common+1>" holding "T1", then has "P <T-id2>" and "P <T-id3>", and ends
  // with the link. The shared ID takes `common` and the file's own IDs take `own`, since only a
  // copy of the same file makes the latter clash.
  return "Document\n  " + role + " <common" + common +
         "> (block):\n     /BorderStyle /Solid\n    \"" + tag + "1\"\n  P <" + tag + "-id2" + own +
         "> (block)\n    \"" + tag + "2\"\n  P <" + tag + "-id3" + own + "> (block)\n    \"" + tag +
         "3\"\n  Link (inline)\n    Object\n";
}

// Object numbers depend on how the file was written, so "Object 12 0" is cut down to "Object" to
// let one expected text serve every way of writing.
std::string StructureWithoutObjectNumbers(const std::string& path) {
  return std::regex_replace(pdfreader::StructureText(path), std::regex(R"(Object \d+ \d+)"),
                            "Object");
}

// Whether the parent tree gives every page's marked content the elements
// on that page, and every annotation with a /StructParent the element
// holding it; the tags of the pages that have parent-tree numbers.
Strings PagesInParentTree(const std::string& path, bool* consistent) {
  // Names read by poppler are matched to qpdf's pages by index, which relies on both listing the
  // pages in document order.
  Strings names = pdfreader::PageNames(path);
  QPDF pdf;
  pdf.processFile(path.c_str());
  Handle root = pdf.getRoot().getKey("/StructTreeRoot");
  *consistent = true;
  Strings tagged;
  auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Handle page = pages[i].getObjectHandle();
    // Pages without a number are neither listed nor checked, and that goes for their annotations
    // too.
    if (!page.getKey("/StructParents").isInteger()) continue;
    tagged.push_back(names[i]);
    // The page is already in the returned list at this point, so a number without any structure
    // tree still shows up there and also counts as inconsistent.
    if (!root.isDictionary()) {
      *consistent = false;
      continue;
    }
    QPDFNumberTreeObjectHelper tree(root.getKey("/ParentTree"), pdf);
    Handle elements;
    // A page's number must lead to an array, which holds the elements of its marked content by
    // position. An annotation's number, looked up below, leads to a single element.
    if (!tree.findObject(page.getKey("/StructParents").getIntValue(), elements) ||
        !elements.isArray()) {
      *consistent = false;
      continue;
    }
    for (auto& element : elements.getArrayAsVector())
      if (element.getKey("/Pg").getObjGen() != page.getObjGen()) *consistent = false;
    // The check goes both ways round: the annotation's number leads to an element, and the object
    // that element refers to must be this very annotation. A number that still pointed into the
    // other file's part of the tree would fail here.
    for (auto& annotation : pages[i].getAnnotations()) {
      Handle object = annotation.getObjectHandle();
      if (!object.getKey("/StructParent").isInteger()) continue;
      Handle element;
      if (!tree.findObject(object.getKey("/StructParent").getIntValue(), element) ||
          element.getKey("/K").getKey("/Obj").getObjGen() != object.getObjGen())
        *consistent = false;
    }
  }
  return tagged;
}

// Whether the structure root's ID tree finds each element that has an ID
// under that ID, and holds nothing else.
bool IdTreeFindsEachElement(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  Handle root = pdf.getRoot().getKey("/StructTreeRoot");
  QPDFNameTreeObjectHelper tree(root.getKey("/IDTree"), pdf);
  std::size_t with_ids = 0;
  // The tree is walked with a stack of its own. The order of the visit does not matter, because
  // elements are only looked up and counted.
  std::vector<Handle> elements = {root};
  std::set<QPDFObjGen> seen;
  while (!elements.empty()) {
    Handle element = elements.back();
    elements.pop_back();
    // Marked-content numbers and nulls are dropped here, so anything found under /K can be pushed
    // untested. `seen` keeps an object reached twice from being counted twice. Direct dictionaries
    // all have the object number 0 0, so an element counts by its ID only if it is an indirect
    // object.
    if (!element.isDictionary() || !seen.insert(element.getObjGen()).second) continue;
    if (element.getKey("/ID").isString()) {
      ++with_ids;
      Handle found;
      // Comparing the objects also catches two elements with one ID: the tree can give only one of
      // them, so the other fails.
      if (!tree.findObject(element.getKey("/ID").getUTF8Value(), found) ||
          found.getObjGen() != element.getObjGen())
        return false;
    }
    // /K may be an array or a single kid.
    Handle kids = element.getKey("/K");
    if (kids.isArray()) {
      for (auto& kid : kids.getArrayAsVector()) elements.push_back(kid);
    } else {
      elements.push_back(kids);
    }
  }
  // Every ID met on the walk was found in the tree, so an equal count means that the tree has no
  // entries left over from elements that are gone.
  return tree.getAsMap().size() == with_ids;
}

TEST_P(MergeTest, TheAddedFilesStructureFollowsTheDocumentsWithItsOwnContent) {
  const Options tagged = Options().Tagged().PageLinks();
  const Strings s = {"S1", "S2", "S3"}, t = {"T1", "T2", "T3"};
  // The two cases with a removed structure differ in `tagged_pages`. Numbers left on the added
  // file's pages are expected to be gone after the merge, so only S pages are listed; those left
  // on the document's pages stay, so both sets are.
  struct Case {
    const char* name;
    Options document, added;
    bool same;
    std::string structure;
    Strings tagged_pages;
  } const cases[] = {
      {"both, a type mapped otherwise", tagged, Options().Tagged("/H2").PageLinks(), false,
       FileStructure("S", "H1") + FileStructure("T", "H2", "+1"), Join(s, t)},
      {"only the document", tagged, Options().PageLinks(), false, FileStructure("S", "H1"), s},
      {"only the added file", Options().PageLinks(), tagged, false, FileStructure("T", "H1"), t},
      {"the added file's structure removed", tagged, Options().StaleStructure().PageLinks(), false,
       FileStructure("S", "H1"), s},
      {"the document's structure removed", Options().StaleStructure().PageLinks(), tagged, false,
       FileStructure("T", "H1"), Join(s, t)},
      {"a copy of itself", tagged, tagged, true,
       FileStructure("S", "H1") + FileStructure("S", "H1", "+1", "+1"), Join(s, Second(s))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string merged = Merged(c.document, c.added, c.same);
    EXPECT_EQ(StructureWithoutObjectNumbers(merged), c.structure);
    bool consistent = false;
    Strings pages = PagesInParentTree(merged, &consistent);
    EXPECT_EQ(pages, c.tagged_pages);
    EXPECT_TRUE(IdTreeFindsEachElement(merged));
    // Where the document's pages carry numbers without a tree, they name
    // nothing; the added file's must still name their own elements.
    if (!c.document.stale_structure) {
      EXPECT_TRUE(consistent);
    }
    // This covers the document-level mark as well, which has to be there even when only the added
    // file was tagged.
    EXPECT_NE(pdfmaker::Run("pdfinfo '" + merged + "'").find("Tagged:          yes"),
              std::string::npos);
  }
}

// Numbers left on the pages of an untagged file name nothing; a tagged file
// added after it is numbered past them.
TEST_P(MergeTest, ATaggedFileAddedLaterIsNumberedPastNumbersLeftBefore) {
  // Three files are needed, so the test drives the library itself instead of calling Merged. The
  // stale file goes in before the tagged one, since it is the numbers already present that the
  // tagged file's must avoid.
  std::string s = dir_.File("s.pdf"), t = dir_.File("t.pdf"), u = dir_.File("u.pdf");
  MakePdf(s, "S", 2);
  MakePdf(t, "T", 2, Options().StaleStructure());
  MakePdf(u, "U", 2, Options().Tagged());
  Prepare(s);
  DOSU_HANDLE doc = nullptr;
  // No base is asked for here, so of the three ways only the whole one makes a difference, through
  // Prepare.
  ASSERT_EQ(DOSU_open(s.c_str(), 0, &doc), DOSU_OK);
  ASSERT_EQ(DOSU_addPDF(doc, t.c_str()), DOSU_OK);
  ASSERT_EQ(DOSU_addPDF(doc, u.c_str()), DOSU_OK);
  ASSERT_EQ(DOSU_close(&doc), DOSU_OK);
  ASSERT_EQ(QpdfCheck(s), 0);

  QPDF pdf;
  pdf.processFile(s.c_str());
  QPDFNumberTreeObjectHelper tree(pdf.getRoot().getKey("/StructTreeRoot").getKey("/ParentTree"),
                                  pdf);
  auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  ASSERT_EQ(pages.size(), 6u);
  // Pages 0 and 1 are from S, which has no structure numbers; 2 and 3 are from T with numbers that
  // must lead nowhere; 4 and 5 are from U and must find their elements.
  for (std::size_t i = 2; i < 6; ++i) {
    SCOPED_TRACE(i);
    Handle page = pages[i].getObjectHandle();
    Handle elements;
    bool found = tree.findObject(page.getKey("/StructParents").getIntValue(), elements);
    // The file added second is the tagged one.
    EXPECT_EQ(found, i >= 4);
    if (found) {
      // Finding an entry is not enough, as it could belong to another page, so the first element
      // must name this page as its own.
      EXPECT_EQ(elements.getArrayItem(0).getKey("/Pg").getObjGen(), page.getObjGen());
    }
  }
}

// --- Optional content ------------------------------------------------------

// The state every configuration (the default first) gives each group, by
// group name: base state, then /ON, then /OFF.
std::vector<std::pair<std::string, Strings>> LayerStates(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  Handle properties = pdf.getRoot().getKey("/OCProperties");
  std::vector<Handle> configs = {properties.getKey("/D")};
  if (properties.getKey("/Configs").isArray())
    for (auto& config : properties.getKey("/Configs").getArrayAsVector()) configs.push_back(config);
  std::vector<std::pair<std::string, Strings>> states;
  // Gives an empty list for a missing or mistyped entry, so a configuration without /ON or /OFF
  // can be read like any other.
  auto items = [](Handle array) {
    return array.isArray() ? array.getArrayAsVector() : std::vector<Handle>{};
  };
  for (auto& config : configs) {
    // Groups are compared by object and not by name, because a file merged with itself has two
    // groups of each name.
    auto in = [&](const char* key, const Handle& group) {
      for (auto& item : items(config.getKey(key)))
        if (item.getObjGen() == group.getObjGen()) return true;
      return false;
    };
    Strings shown;
    for (auto& group : items(properties.getKey("/OCGs"))) {
      // Groups are shown unless the base state is /OFF. The lists then override it, with /OFF
      // applied last: a hidden group in a file whose base state is on ends up off through /OFF,
      // and a shown group under base state off ends up on through /ON.
      bool on = !config.getKey("/BaseState").isNameAndEquals("/OFF");
      if (in("/ON", group)) on = true;
      if (in("/OFF", group)) on = false;
      shown.push_back(group.getKey("/Name").getUTF8Value() + (on ? " on" : " off"));
    }
    // A list of pairs and not a map, since two configurations may have one name: a merge with
    // itself has "S all" twice.
    states.emplace_back(config.getKey("/Name").getUTF8Value(), shown);
  }
  return states;
}

TEST_P(MergeTest, EveryLayerKeepsTheVisibilityItsOwnFileGaveIt) {
  // The two differ only in the base state. All three cases with both files expect the same states,
  // because what a reader sees must not depend on whether a file lists what is on or what is off.
  const Options layers = Options().Layers(), off = Options().Layers(true);
  const Strings s_default = {"S shown on", "S hidden off"},
                t_default = {"T shown on", "T hidden off"};
  const Strings s_all = {"S shown on", "S hidden on"}, t_all = {"T shown on", "T hidden on"};
  // Each configuration must also settle the other file's groups, and gives them that file's
  // default state: "S all" shows both S layers but leaves "T hidden" off. The added file's default
  // gets no entry of its own when the document has one; it becomes part of "S default".
  struct Case {
    const char* name;
    Options document, added;
    bool same;
    std::vector<std::pair<std::string, Strings>> states;
  } const cases[] = {
      {"both",
       layers,
       layers,
       false,
       {{"S default", Join(s_default, t_default)},
        {"S all", Join(s_all, t_default)},
        {"T all", Join(s_default, t_all)}}},
      {"both, the added file's base state off",
       layers,
       off,
       false,
       {{"S default", Join(s_default, t_default)},
        {"S all", Join(s_all, t_default)},
        {"T all", Join(s_default, t_all)}}},
      {"both, the document's base state off",
       off,
       layers,
       false,
       {{"S default", Join(s_default, t_default)},
        {"S all", Join(s_all, t_default)},
        {"T all", Join(s_default, t_all)}}},
      {"only the added file",
       Options(),
       layers,
       false,
       {{"T default", t_default}, {"T all", t_all}}},
      {"only the document", layers, Options(), false, {{"S default", s_default}, {"S all", s_all}}},
      {"a copy of itself",
       layers,
       layers,
       true,
       {{"S default", Join(s_default, s_default)},
        {"S all", Join(s_all, s_default)},
        {"S all", Join(s_default, s_all)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string merged = Merged(c.document, c.added, c.same);
    EXPECT_EQ(LayerStates(merged), c.states);
    // poppler draws what the default configuration shows.
    std::string text = pdfreader::Text(merged);
    // The drawn text is derived from the expected state: "S hidden off" gives the line "S-hidden",
    // which must be absent, and "S shown on" gives "S-shown", which must be present.
    for (const auto& group : c.states.front().second) {
      std::string name = group.substr(0, group.find(' '));
      std::string line = name + (group.find("shown") != std::string::npos ? "-shown" : "-hidden");
      bool on = group.size() > 3 && group.compare(group.size() - 3, 3, " on") == 0;
      EXPECT_EQ(text.find(line) != std::string::npos, on) << line;
    }
  }
}

// --- Embedded files and document JavaScript ---------------------------------

TEST_P(MergeTest, EmbeddedFilesAndScriptsJoinTheDocumentsRenamedOnAClash) {
  const Options both = Options().Attachments().JavaScript();
  struct Case {
    const char* name;
    Options document, added;
    bool same;
    // A map keeps its keys sorted, and the key list built from it below is compared in that order
    // with the one read from the file.
    std::map<std::string, std::string> files;  // name in the tree, what it holds
    Strings scripts;
  } const cases[] = {
      {"both",
       both,
       both,
       false,
       {{"S.txt", "S"}, {"T.txt", "T"}, {"common.txt", "S"}, {"common.txt+1", "T"}},
       {"S-js: S/S-js", "T-js: T/T-js", "common: S/common", "common+1: T/common"}},
      {"only the added file",
       Options(),
       both,
       false,
       {{"T.txt", "T"}, {"common.txt", "T"}},
       {"T-js: T/T-js", "common: T/common"}},
      {"only the document",
       both,
       Options(),
       false,
       {{"S.txt", "S"}, {"common.txt", "S"}},
       {"S-js: S/S-js", "common: S/common"}},
      {"a copy of itself",
       both,
       both,
       true,
       {{"S.txt", "S"}, {"S.txt+1", "S"}, {"common.txt", "S"}, {"common.txt+1", "S"}},
       {"S-js: S/S-js", "S-js+1: S/S-js", "common: S/common", "common+1: S/common"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string merged = Merged(c.document, c.added, c.same);
    Strings keys;
    for (const auto& file : c.files) {
      keys.push_back(file.first);
      // The contents are checked under the renamed key, so "common.txt+1" must hold the added
      // file's data and not a second copy of the document's. The tag in the file is expected with
      // a line end after it.
      EXPECT_EQ(pdfmaker::Run("qpdf '--show-attachment=" + file.first + "' '" + merged + "'"),
                file.second + "\n")
          << file.first;
    }
    EXPECT_EQ(pdfreader::AttachmentKeys(merged), keys);
    // pdfdetach lists them by their file names, which stay as they were.
    EXPECT_EQ(pdfreader::AttachmentNames(merged).size(), keys.size());
    Strings scripts;
    // Captures a script's key and the origin written in its body. The key "common+1" with the
    // origin "T/common" becomes "common+1: T/common", which shows that the key was changed and the
    // script itself was not.
    std::regex entry("Name Dictionary \"([^\"]*)\":\nvar origin = '([^']*)';");
    // The text and the expression are both named variables because the iterator refers to them for
    // as long as the loop runs.
    std::string text = pdfreader::Scripts(merged);
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
      scripts.push_back((*it)[1].str() + ": " + (*it)[2].str());
    EXPECT_EQ(scripts, c.scripts);
  }
}

// --- Version, size, document-level data ------------------------------------

// The version a file declares, the later of its header's and its catalog's;
// a file written whole declares it in its header, an update (whose header is
// the document's) in its catalog.
std::string DeclaredVersion(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::string version = pdf.getPDFVersion();
  // Major and minor are compared as numbers, with the major taken to be one digit: "1.4" gives 1
  // and 4, while the name "/1.7" is read one character later because of its slash. The catalog's
  // version counts only when it is higher.
  Handle catalog = pdf.getRoot().getKey("/Version");
  if (catalog.isName() && PDFVersion(std::stoi(version), std::stoi(version.substr(2))) <
                              PDFVersion(std::stoi(catalog.getName().substr(1)),
                                         std::stoi(catalog.getName().substr(3))))
    version = catalog.getName().substr(1);
  return version;
}

TEST_P(MergeTest, TheMergedFileDeclaresTheHighestVersionEitherFileDeclares) {
  // A file's own version may sit in its header or its catalog, so the maximum is taken over up to
  // four values. A header of 1.4 with a catalog of 1.7 must win over a plain 1.4.
  struct Case {
    Options document, added;
    const char* version;
  } const cases[] = {
      {Options().Version("1.4"), Options().Version("1.4", "1.7"), "1.7"},
      {Options().Version("1.7"), Options().Version("1.4"), "1.7"},
      {Options().Version("1.4", "1.6"), Options().Version("1.5"), "1.6"},
      {Options().Version("1.3"), Options().Version("2.0"), "2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::string merged = Merged(c.document, c.added);
    EXPECT_EQ(DeclaredVersion(merged), c.version);
    // Only a file written whole gets a new header. The eight bytes compared are "%PDF-" and a
    // version such as "1.7".
    if (Whole()) {
      testutil::Bytes bytes = testutil::ReadFile(merged);
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("%PDF-") + c.version);
    }
  }
}

// Written whole, the merged file uses object streams where an input did. An
// update keeps the document's bytes, with its object streams, and writes its
// own objects without them.
TEST_P(MergeTest, ObjectStreamsWhereAnInputHasThemAndNoLargerThanQpdfsMerge) {
  // The two differ only in object streams, so each case isolates which input has them.
  const Options plain = Options().TextLines(5).Links(), streams = Options(plain).ObjectStreams();
  struct Case {
    const char* name;
    Options document, added;
    bool object_streams;
  } const cases[] = {
      {"both", streams, streams, true},
      {"only the added file", plain, streams, true},
      {"only the document", streams, plain, true},
      {"neither", plain, plain, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string s = dir_.File("s.pdf"), t = dir_.File("t.pdf"), q = dir_.File("q.pdf");
    MakePdf(s, "S", 40, c.document);
    MakePdf(t, "T", 40, c.added);
    Prepare(s);
    // Has to run before the merge, which replaces s. It is the yardstick for the size checks
    // below, made from the same two inputs.
    pdfmaker::Run("qpdf --empty --pages '" + s + "' '" + t + "' -- '" + q + "'");
    // Taken after Prepare, so it is the offset at which an update's own bytes begin.
    const std::uintmax_t document_size = std::filesystem::file_size(s);
    MergeInto(s, t);
    EXPECT_EQ(QpdfCheck(s), 0);
    std::string xref = pdfmaker::Run("qpdf --show-xref '" + s + "'");
    // For this way the test stops at the checks already made, since either file may be the base
    // and the expectations below depend on which one it is.
    if (GetParam() == Way::kOnAdded) continue;
    if (OnDocument()) {
      // An update puts its objects in object streams where the document's
      // last section is a cross-reference stream, and only there.
      const testutil::Bytes merged = testutil::ReadFile(s);
      const std::string update(merged.begin() + static_cast<long>(document_size), merged.end());
      // In an update the added file's object streams do not count: a plain document with a
      // streamed file added must end up with no compressed objects at all.
      EXPECT_EQ(update.find("/Type /ObjStm") != std::string::npos, c.document.object_streams);
      EXPECT_EQ(xref.find(": compressed") != std::string::npos, c.document.object_streams);
      if (c.document.object_streams) {
        EXPECT_LE(std::filesystem::file_size(s), std::filesystem::file_size(q));
      }
      continue;
    }
    EXPECT_EQ(xref.find(": compressed") != std::string::npos, c.object_streams);
    if (c.object_streams) {
      EXPECT_LE(std::filesystem::file_size(s), std::filesystem::file_size(q));
    }
  }
}

TEST_P(MergeTest, TheDocumentKeepsItsOwnInformationLanguageAndMetadata) {
  // Both files set the same two entries, so a value taken from the added file would show at once.
  std::string merged =
      Merged(Options().Info("de-DE", "S title"), Options().Info("en-GB", "T title"));
  EXPECT_NE(pdfmaker::Run("pdfinfo '" + merged + "'").find("Title:           S title"),
            std::string::npos);
  QPDF pdf;
  pdf.processFile(merged.c_str());
  EXPECT_EQ(pdf.getRoot().getKey("/Lang").getUTF8Value(), "de-DE");

  // The document has no title this time. The gap must not be filled with the added file's.
  merged = Merged(Options(), Options().Info("en-GB", "T title"));
  EXPECT_EQ(pdfmaker::Run("pdfinfo '" + merged + "'").find("T title"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, MergeTest,
                         ::testing::Values(Way::kUpdate, Way::kOnAdded, Way::kWhole),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           // These names become part of each test's name, where gtest allows only
                           // letters, digits and underscores, and they must differ from one
                           // another.
                           return info.param == Way::kWhole     ? "Whole"
                                  : info.param == Way::kOnAdded ? "UpdateOnAdded"
                                                                : "Update";
                         });

}  // namespace
