// A table of hostile documents, each merged both ways: as the document DOSU
// opens (the source of AddPDF) with a plain file added, and as the file added
// (the former target) to a plain document. The outcome is either a refusal,
// both files byte for byte as they were and nothing left beside them, or a
// merge whose pages poppler and qpdf show as exactly the document's, then the
// added file's; mupdf and Ghostscript too, wherever they show both files'
// pages. Every call runs on a thread with a 1 MiB stack, a Windows thread's
// default: no page tree, however deep, may take the host down.
#include <pthread.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "dosu/dosu.h"
#include "hostile_pdfs.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

using hostile::Content;
using hostile::Font;
using hostile::Page;
using hostile::Pdf;

// Runs `work` on a thread of its own with a 1 MiB stack.
void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
  pthread_t thread;
  auto* task = new std::function<void()>(work);
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  auto* run = static_cast<std::function<void()>*>(argument);
                  (*run)();
                  delete run;
                  return nullptr;
                },
                task),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

int Merge(const std::string& document, const std::string& added, int mode = DOSU_MODE_CHANGE) {
  int result = DOSU_E_INTERNAL;
  OnSmallStack([&] {
    DOSU_HANDLE handle = nullptr;
    result = DOSU_open(document.c_str(), mode, &handle);
    if (result != DOSU_OK) return;
    result = DOSU_addPDF(handle, added.c_str());
    const int closed = DOSU_close(&handle);
    if (result == DOSU_OK) result = closed;
  });
  return result;
}

// Two plain pages, "P1" and "P2".
std::string Plain() {
  return Pdf({"<< /Type /Catalog /Pages 3 0 R >>", Font(),
              "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>", Page(3, 6), Page(3, 7),
              Content("P1"), Content("P2")});
}

const std::string kCatalog = "<< /Type /Catalog /Pages 3 0 R >>";

enum class Outcome { kMerged, kRefused };

struct Case {
  const char* name;  // also the test's name
  std::function<std::string()> make;
  // How the common readers show the document, where it merges.
  std::vector<std::string> tags;
  Outcome outcome;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> Cases() {
  const std::string padding(std::size_t{100} << 20, ' ');  // past the bound of 64 MiB
  return {
      {"Deep500", [] { return hostile::DeepTree(500); }, {"D1"}, Outcome::kMerged},
      {"Deep5000", [] { return hostile::DeepTree(5000); }, {}, Outcome::kRefused},
      {"Deep20000", [] { return hostile::DeepTree(20000); }, {}, Outcome::kRefused},
      {"KidIsTheRoot",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 6 0 R ] /Count 2 >>",
                     "<< /Type /Pages /Parent 3 0 R /Kids [ 5 0 R 3 0 R ] /Count 1 >>", Page(4, 7),
                     Page(3, 8), Content("L1"), Content("L2")});
       },
       {"L1", "L2"},
       Outcome::kMerged},
      {"RootListsItself",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 3 0 R 5 0 R ] /Count 2 >>",
                     Page(3, 6), Page(3, 7), Content("L1"), Content("L2")});
       },
       {"L1", "L2"},
       Outcome::kMerged},
      {"NodeListedTwice",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 4 0 R ] /Count 2 >>",
                     "<< /Type /Pages /Parent 3 0 R /Kids [ 5 0 R ] /Count 1 >>", Page(4, 6),
                     Content("L1")});
       },
       {"L1", "L1"},
       Outcome::kMerged},
      {"PageListedTwice",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R 4 0 R ] /Count 3 >>",
                     Page(3, 6), Page(3, 7), Content("L1"), Content("L2")});
       },
       {"L1", "L2", "L1"},
       Outcome::kMerged},
      {"PagesIsAPage",
       [] {
         return Pdf({kCatalog, Font(),
                     "<< /Type /Page /MediaBox [ 0 0 200 200 ] /Contents 4 0 R /Resources << "
                     "/Font << /F1 2 0 R >> >> >>",
                     Content("L1")});
       },
       {"L1"},
       Outcome::kMerged},
      {"PageWithKidsNoArray",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>",
                     Page(3, 6, "/Kids 7 "), Page(3, 7), Content("L1"), Content("L2")});
       },
       {"L1", "L2"},
       Outcome::kMerged},
      {"EntryNamesNothing",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 99 0 R 5 0 R ] /Count 2 >>",
                     Page(3, 6), Page(3, 7), Content("L1"), Content("L2")});
       },
       {"L1", "L2"},
       Outcome::kMerged},
      {"WrongCountParentAndType",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 7 >>",
                     // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object, wrapped
                     "<< /Type /Pagee /Parent 5 0 R /MediaBox [ 0 0 200 200 ] /Contents 6 0 R "
                     "/Resources << /Font << /F1 2 0 R >> >> >>",
                     Page(3, 7), Content("L1"), Content("L2")});
       },
       {"L1", "L2"},
       Outcome::kMerged},
      {"InheritedAttributes",
       [] {
         return Pdf({kCatalog, Font(),
                     // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object, wrapped
                     "<< /Type /Pages /Kids [ 4 0 R ] /Count 2 /Resources << /Font << /F1 2 0 R "
                     ">> >> /MediaBox [ 0 0 300 300 ] /Rotate 90 >>",
                     "<< /Type /Pages /Parent 3 0 R /Kids [ 5 0 R 6 0 R ] /Count 2 /CropBox [ 0 0 "
                     "100 100 ] >>",
                     "<< /Type /Page /Parent 4 0 R /Contents 7 0 R >>",
                     "<< /Type /Page /Parent 4 0 R /Contents 8 0 R /Rotate 0 >>", Content("L1"),
                     Content("L2")});
       },
       {"L1", "L2"},
       Outcome::kMerged},
      {"DanglingReferences",
       // The trailer and a page name numbers above /Size: the merge's new
       // objects must not take them.
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>",
                     Page(3, 6, "/Annots [ 8 0 R 9 0 R ] "), Page(3, 7, "/Thumb 12 0 R "),
                     Content("L1"), Content("L2")},
                    "/Info 10 0 R ");
       },
       {"L1", "L2"},
       Outcome::kMerged},
      {"PageNestedTooDeep",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>",
                     Page(3, 6, "/Deep " + std::string(600, '[') + std::string(600, ']') + " "),
                     Page(3, 7), Content("L1"), Content("L2")});
       },
       {},
       Outcome::kRefused},
      {"PageArrayUnclosed",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>",
                     // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object, wrapped
                     "<< /Type /Page /Parent 3 0 R /MediaBox [ 0 0 200 200 /Contents 6 0 R "
                     "/Resources << /Font << /F1 2 0 R >> >> >>",
                     Page(3, 7), Content("L1"), Content("L2")});
       },
       {},
       Outcome::kRefused},
      {"PageKeyTwice",
       [] {
         return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>",
                     Page(3, 6, "/Contents 7 0 R "), Page(3, 7), Content("L1"), Content("L2")});
       },
       {},
       Outcome::kRefused},
      {"ObjectStreamBomb",
       [padding] {
         return hostile::PdfInObjectStream(
             {kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R ] /Count 1 >>", Page(3, 5),
              Content("L1")},
             padding.size());
       },
       {},
       Outcome::kRefused},
      {"XrefStreamBomb",
       [padding] {
         return hostile::PdfWithLargeXrefStream(
             {kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R ] /Count 1 >>", Page(3, 5),
              Content("L1")},
             padding.size());
       },
       {},
       Outcome::kRefused},
      {"ObjectStreamWithinBound",
       [] {
         return hostile::PdfInObjectStream(
             {kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R ] /Count 1 >>", Page(3, 5),
              Content("L1")},
             std::size_t{1} << 20);
       },
       {"L1"},
       Outcome::kMerged},
  };
}

class HostileTest : public ::testing::TestWithParam<Case> {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  testutil::TempDir dir_;
};

void ExpectReading(const char* reader, const hostile::Reading& merged,
                   const std::vector<std::string>& expected) {
  EXPECT_TRUE(merged.read) << reader << " cannot read the merged file";
  EXPECT_EQ(merged.tags, expected) << reader;
}

TEST_P(HostileTest, MergesWholeOrIsRefusedWithNothingChangedEitherWay) {
  const Case& c = GetParam();
  const std::string hostile = File("hostile.pdf"), plain = File("plain.pdf");
  const std::vector<std::string> plain_tags = {"P1", "P2"};
  const std::string bytes = c.make();
  // Each way round, and with each file's bytes taken for the update's base
  // where the pair allows it.
  for (int round = 0; round < 4; ++round) {
    const int base = round < 2 ? DOSU_BASE_DOCUMENT : DOSU_BASE_ADDED;
    const bool hostile_first = round % 2 == 0;
    SCOPED_TRACE(base == DOSU_BASE_ADDED ? "on the added file's bytes" : "on the document's bytes");
    SCOPED_TRACE(hostile_first ? "as the document" : "as the file added");
    testutil::WriteFile(hostile, bytes);
    testutil::WriteFile(plain, Plain());
    const std::string document = hostile_first ? hostile : plain;
    const std::string added = hostile_first ? plain : hostile;
    const testutil::Bytes document_before = testutil::ReadFile(document);
    const testutil::Bytes added_before = testutil::ReadFile(added);
    const auto listing = dir_.List();
    // The readers that show the hostile file as the case says it is.
    using Reader = hostile::Reading (*)(const std::string&);
    const std::pair<const char*, Reader> readers[] = {{"poppler", &hostile::Poppler},
                                                      {"qpdf", &hostile::Qpdf},
                                                      {"mupdf", &hostile::Mupdf},
                                                      {"Ghostscript", &hostile::Ghostscript}};
    std::set<std::string> reads_both;
    // qpdf checks the merge of two files it finds no fault in clean too.
    bool checks_clean = false;
    if (c.outcome == Outcome::kMerged) {
      checks_clean = pdfmaker::QpdfCheck(hostile) == 0;
      for (const auto& [name, read] : readers) {
        const hostile::Reading of_hostile = read(hostile);
        if (of_hostile.read && of_hostile.tags == c.tags) reads_both.insert(name);
      }
    }

    const int result = Merge(document, added, DOSU_MODE_CHANGE | base);
    EXPECT_EQ(testutil::ReadFile(added), added_before);
    EXPECT_EQ(dir_.List(), listing);
    if (c.outcome == Outcome::kRefused) {
      EXPECT_NE(result, DOSU_OK);
      EXPECT_EQ(testutil::ReadFile(document), document_before);
      continue;
    }
    EXPECT_EQ(result, DOSU_OK);
    if (result != DOSU_OK) continue;
    const std::vector<std::string> expected =
        hostile_first ? pdfmaker::Concat(c.tags, plain_tags) : pdfmaker::Concat(plain_tags, c.tags);
    // poppler and qpdf, always; mupdf and Ghostscript where they read the
    // hostile file as it is.
    ExpectReading("poppler", hostile::Poppler(document), expected);
    ExpectReading("qpdf", hostile::Qpdf(document), expected);
    for (const auto& [name, read] : readers)
      if (reads_both.count(name)) ExpectReading(name, read(document), expected);
    if (checks_clean) {
      EXPECT_EQ(pdfmaker::QpdfCheck(document), 0) << "qpdf --check";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, HostileTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A reference the document makes to an object it lacks reads as null
// before the merge and after it: no new object takes its number, whether the
// reference is in an object, the trailer or an object stream.
TEST(HostileDocumentTest, ReferencesToMissingObjectsStayMissing) {
  const std::vector<std::string> objects = {kCatalog,
                                            Font(),
                                            "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>",
                                            Page(3, 6, "/Annots [ 10 0 R 11 0 R ] "),
                                            Page(3, 7, "/Thumb 14 0 R "),
                                            Content("L1"),
                                            Content("L2")};
  const std::pair<const char*, std::string> forms[] = {
      {"in objects and the trailer", Pdf(objects, "/Info 12 0 R ")},
      {"in an object stream", hostile::PdfInObjectStream(objects, 0)}};
  for (const auto& [form, bytes] : forms)
    for (const int base : {DOSU_BASE_DOCUMENT, DOSU_BASE_ADDED}) {
      SCOPED_TRACE(form);
      SCOPED_TRACE(base == DOSU_BASE_ADDED ? "on the added file's bytes"
                                           : "on the document's bytes");
      testutil::TempDir dir;
      const std::string document = dir.File("document.pdf"), added = dir.File("added.pdf");
      testutil::WriteFile(document, bytes);
      testutil::WriteFile(added, Plain());
      ASSERT_EQ(Merge(document, added, DOSU_MODE_CHANGE | base), DOSU_OK);
      QPDF pdf;
      pdf.processFile(document.c_str());
      // On the document's bytes its objects keep their numbers, and those
      // numbers stay free; copied onto the added file's, its references to
      // nothing are null.
      if (base == DOSU_BASE_DOCUMENT) {
        for (int number : {10, 11, 12, 14})
          EXPECT_TRUE(pdf.getObject(number, 0).isNull()) << number;
      }
      std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
      ASSERT_EQ(pages.size(), 4u);
      for (auto& annotation : pages[0].getKey("/Annots").getArrayAsVector())
        EXPECT_TRUE(annotation.isNull());
      EXPECT_TRUE(pages[1].getKey("/Thumb").isNull());
      EXPECT_TRUE(pdf.getTrailer().getKey("/Info").isNull());
      EXPECT_EQ(pdfmaker::QpdfCheck(document), 0);
      EXPECT_EQ(hostile::Qpdf(document).tags, (std::vector<std::string>{"L1", "L2", "P1", "P2"}));
    }
}

// An object the cross-reference table places right and a rebuilt table
// places elsewhere (a second "4 0 obj" further on, found where the table
// sends qpdf to object 8 and qpdf rebuilds it): qpdf keeps the first page
// it read, which readers show; a merge written whole, which reads every
// object, either shows it too or is refused, never loses it.
TEST(HostileDocumentTest, AnObjectARebuiltTableMovesIsNoPageLost) {
  testutil::TempDir dir;
  const std::string document = dir.File("document.pdf"), added = dir.File("added.pdf");
  std::string pdf = Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>",
                         Page(3, 6), Page(3, 7, "/Annots [ 8 0 R ] "), Content("L1"), Content("L2"),
                         // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object, wrapped
                         "<< /Type /XObject /Subtype /Form /BBox [ 0 0 10 10 ] /Length 0 >>\n"
                         "stream\n\nendstream"});
  pdf.replace(pdf.rfind("8 0 obj"), 7, "4 0 obj");
  testutil::WriteFile(document, pdf);
  ASSERT_EQ(hostile::Poppler(document).tags, (std::vector<std::string>{"L1", "L2"}));
  ASSERT_EQ(hostile::Qpdf(document).tags, (std::vector<std::string>{"L1", "L2"}));
  // Sections enough that the merge writes the document whole.
  pdfmaker::AppendEmptyUpdates(document, 17);
  testutil::WriteFile(added, Plain());
  const testutil::Bytes before = testutil::ReadFile(document);
  const int result = Merge(document, added);
  if (result != DOSU_OK) {
    EXPECT_EQ(testutil::ReadFile(document), before);
    return;
  }
  const std::vector<std::string> all = {"L1", "L2", "P1", "P2"};
  EXPECT_EQ(hostile::Poppler(document).tags, all);
  EXPECT_EQ(hostile::Qpdf(document).tags, all);
}

}  // namespace
