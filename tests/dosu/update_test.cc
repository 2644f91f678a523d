// Which way DOSU writes a merged document, and what an incremental update
// keeps: the document's bytes as they were, so that a signature over them
// still verifies. Read back with qpdf, poppler and openssl.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include "dosu/dosu.h"
#include "dosu/io/posix_calls.h"
#include "pdf_reader.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

using pdfmaker::Concat;
using pdfmaker::MakePdf;
using pdfmaker::Options;
using pdfmaker::Tags;
using testutil::Bytes;
using testutil::ReadFile;

// These tests are of the update on the document's bytes, which the
// document keeps whichever file is the larger.
int Merge(const std::string& document, const std::vector<std::string>& added,
          int mode = DOSU_MODE_CHANGE | DOSU_BASE_DOCUMENT) {
  DOSU_HANDLE doc = nullptr;
  int rc = DOSU_open(document.c_str(), mode, &doc);
  if (rc != DOSU_OK) return rc;
  for (const auto& path : added) {
    rc = DOSU_addPDF(doc, path.c_str());
    if (rc != DOSU_OK) break;
  }
  int closed = DOSU_close(&doc);
  return rc != DOSU_OK ? rc : closed;
}

bool StartsWith(const Bytes& bytes, const Bytes& start) {
  return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

std::string Text(const Bytes& bytes, std::size_t from = 0) {
  return std::string(bytes.begin() + static_cast<long>(from), bytes.end());
}

// The cross-reference sections the file's chain of /Prev holds, as qpdf's
// --show-xref does not tell: counted by the startxref keywords of a file
// made by appending sections.
int Sections(const Bytes& bytes) {
  const std::string text = Text(bytes);
  int count = 0;
  for (std::size_t at = text.find("startxref"); at != std::string::npos;
       at = text.find("startxref", at + 1))
    ++count;
  return count;
}

void Replace(Bytes& bytes, const std::string& from, const std::string& to) {
  std::string text = Text(bytes);
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  bytes.assign(text.begin(), text.end());
}

// A table-based file made hybrid: an update whose table section names a
// cross-reference stream by /XRefStm, as files written for old and new
// readers alike are.
void MakeHybrid(const std::string& path) {
  Bytes bytes = ReadFile(path);
  std::string text = Text(bytes);
  std::smatch root, size, start;
  ASSERT_TRUE(std::regex_search(text, root, std::regex(R"(/Root (\d+ \d+ R))")));
  ASSERT_TRUE(std::regex_search(text, size, std::regex(R"(/Size (\d+))")));
  ASSERT_TRUE(std::regex_search(text, start, std::regex(R"(startxref\s+(\d+))")));
  const int number = std::stoi(size[1].str());
  const std::size_t stream_at = text.size();
  // The stream lists itself alone.
  std::string entry = {'\x01',
                       char((stream_at >> 24) & 0xff),
                       char((stream_at >> 16) & 0xff),
                       char((stream_at >> 8) & 0xff),
                       char(stream_at & 0xff),
                       '\0',
                       '\0'};
  std::string stream = std::to_string(number) + " 0 obj\n<< /Type /XRef /Size " +
                       std::to_string(number + 1) + " /Index [ " + std::to_string(number) +
                       " 1 ] /W [ 1 4 2 ] /Root " + root[1].str() + " /Length 7 >>\nstream\n" +
                       entry + "\nendstream\nendobj\n";
  const std::size_t table_at = stream_at + stream.size();
  text += stream + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size " +
          std::to_string(number + 1) + " /Root " + root[1].str() + " /XRefStm " +
          std::to_string(stream_at) + " /Prev " + start[1].str() + " >>\nstartxref\n" +
          std::to_string(table_at) + "\n%%EOF\n";
  testutil::WriteFile(path, text);
}

// The page count poppler's pdfinfo reads, or -1 where it reports an error.
int PopplerPages(const std::string& path) {
  const std::string info = pdfmaker::Run("pdfinfo '" + path + "' 2>&1");
  std::smatch pages;
  if (info.find("Error") != std::string::npos ||
      !std::regex_search(info, pages, std::regex(R"(Pages:\s+(\d+))")))
    return -1;
  return std::stoi(pages[1].str());
}

// A PDF file of `objects`, numbered from 1, the first the catalog.
std::string PdfText(const std::vector<std::string>& objects) {
  std::string text = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = text.size();
  text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (std::size_t offset : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    text += entry;
  }
  return text + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

class UpdateTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  testutil::TempDir dir_;
};

// Each kind of document, merged with a file of its own kind's features:
// whether it is written as an update (its bytes kept, and a section of its
// last section's kind appended) or whole.
TEST_F(UpdateTest, PlainDocumentsTakeAnUpdateAndTheOthersAreWrittenWhole) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool update;
    const char* section;  // what the appended section starts with
  } const cases[] = {
      {"a cross-reference table", [](auto& p) { MakePdf(p, "S", 3, Options().Form()); }, true,
       "\nxref\n"},
      {"a cross-reference stream",
       [](auto& p) { MakePdf(p, "S", 3, Options().Form().ObjectStreams()); }, true, "/Type /XRef"},
      {"a hybrid file",
       [](auto& p) {
         MakePdf(p, "S", 3, Options().Form());
         MakeHybrid(p);
       },
       true, "\nxref\n"},
      {"16 sections",
       [](auto& p) {
         MakePdf(p, "S", 3, Options().Form());
         pdfmaker::AppendEmptyUpdates(p, 15);
       },
       true, "\nxref\n"},
      {"17 sections",
       [](auto& p) {
         MakePdf(p, "S", 3, Options().Form());
         pdfmaker::AppendEmptyUpdates(p, 16);
       },
       false, ""},
      {"encrypted", [](auto& p) { MakePdf(p, "S", 3, Options().Form().Encrypt("", "owner")); },
       true, "\nxref\n"},
      {"encrypted, a cross-reference stream",
       [](auto& p) { MakePdf(p, "S", 3, Options().Form().ObjectStreams().Encrypt("", "owner")); },
       true, "/Type /XRef"},
      {"repaired by qpdf: a wrong startxref",
       [](auto& p) {
         MakePdf(p, "S", 3, Options().Form());
         Bytes bytes = ReadFile(p);
         Replace(bytes, "startxref\n", "startxref\n1");
         testutil::WriteFile(p, bytes);
       },
       false, ""},
  };
  const std::string s = File("s.pdf"), t = File("t.pdf");
  MakePdf(t, "T", 2, Options().Form().PageLinks().NamedDests());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(s);
    const Bytes before = ReadFile(s);
    ASSERT_EQ(Merge(s, {t}), DOSU_OK);
    const Bytes after = ReadFile(s);
    EXPECT_EQ(pdfmaker::QpdfCheck(s), 0);
    EXPECT_EQ(PopplerPages(s), 5);
    EXPECT_EQ(pdfmaker::PageTags(s), Concat(Tags("S", 3), Tags("T", 2)));
    EXPECT_EQ(pdfreader::Fields(s).size(), 2u);
    EXPECT_EQ(StartsWith(after, before), c.update);
    if (c.update) {
      EXPECT_EQ(Sections(after), Sections(before) + 1);
      EXPECT_NE(Text(after, before.size()).find(c.section), std::string::npos);
      EXPECT_EQ(Text(after, before.size())
                    .find(c.update && std::string(c.section) == "/Type /XRef" ? "\nxref\n"
                                                                              : "/Type /XRef"),
                std::string::npos);
    }
  }
}

TEST_F(UpdateTest, EachMergeAppendsASectionUntilTheChainIsLong) {
  const std::string s = File("s.pdf"), t = File("t.pdf");
  MakePdf(s, "S", 2);
  MakePdf(t, "T", 1, Options().Outline().NamedDests());
  std::vector<std::string> tags = Tags("S", 2);
  Bytes before = ReadFile(s);
  for (int merge = 1; merge <= 17; ++merge) {
    SCOPED_TRACE("merge " + std::to_string(merge));
    ASSERT_EQ(Merge(s, {t}), DOSU_OK);
    tags = Concat(tags, Tags("T", 1));
    const Bytes after = ReadFile(s);
    EXPECT_EQ(pdfmaker::QpdfCheck(s), 0);
    EXPECT_EQ(pdfmaker::PageTags(s), tags);
    // A file of 16 sections takes a 17th; one of 17 is written whole, as
    // one section.
    EXPECT_EQ(StartsWith(after, before), merge <= 16);
    EXPECT_EQ(Sections(after), merge <= 16 ? merge + 1 : 1);
    before = after;
  }
}

// Writes to the new files DOSU makes beside the document (all of them, or
// only the first), have every "/Count " of theirs turned into "/Count 9": a
// write that went wrong, which the read back must meet.
struct CorruptedWrites {
  static bool first_only;
  static int made;
  static std::set<int> fds;
  static int Mkostemp(char* pattern, int flags) {
    const int fd = dosu::posix::Default_mkostemp()(pattern, flags);
    if (fd >= 0 && (++made == 1 || !first_only)) fds.insert(fd);
    return fd;
  }
  static ssize_t Write(int fd, const void* buffer, size_t count) {
    if (!fds.count(fd)) return dosu::posix::Default_write()(fd, buffer, count);
    std::string data(static_cast<const char*>(buffer), count);
    for (std::size_t at = data.find("/Count "); at != std::string::npos;
         at = data.find("/Count ", at + 1))
      data[at + 7] = '9';
    return dosu::posix::Default_write()(fd, data.data(), count);
  }
  static int Close(int fd) {
    fds.erase(fd);
    return dosu::posix::Default_close()(fd);
  }
};
bool CorruptedWrites::first_only = false;
int CorruptedWrites::made = 0;
std::set<int> CorruptedWrites::fds;

// A merged file that does not read back as the merge is never reported
// done: an update that does not gives way to the whole write, read back in
// turn; where that does not either, the merge fails with the document as it
// was and nothing beside it.
TEST_F(UpdateTest, AMergeThatDoesNotReadBackIsWrittenWholeOrNotAtAll) {
  const std::string s = File("s.pdf"), t = File("t.pdf");
  MakePdf(t, "T", 2, Options().Form());
  for (bool first_only : {false, true}) {
    SCOPED_TRACE(first_only ? "the update's write wrong" : "every write wrong");
    MakePdf(s, "S", 3, Options().Form());
    const Bytes before = ReadFile(s);
    CorruptedWrites::first_only = first_only;
    CorruptedWrites::made = 0;
    CorruptedWrites::fds.clear();
    dosu::posix::table().mkostemp.store(&CorruptedWrites::Mkostemp);
    dosu::posix::table().write.store(&CorruptedWrites::Write);
    dosu::posix::table().close.store(&CorruptedWrites::Close);
    DOSU_HANDLE doc = nullptr;
    ASSERT_EQ(DOSU_open(s.c_str(), 0, &doc), DOSU_OK);
    ASSERT_EQ(DOSU_addPDF(doc, t.c_str()), DOSU_OK);
    const int closed = DOSU_close(&doc);
    dosu::posix::RestoreDefaults();
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"s.pdf", "t.pdf"}));
    EXPECT_EQ(CorruptedWrites::made, 2);  // the update, then the whole write
    if (!first_only) {
      EXPECT_EQ(closed, DOSU_E_WRITE);
      EXPECT_EQ(ReadFile(s), before);
      continue;
    }
    ASSERT_EQ(closed, DOSU_OK);
    EXPECT_FALSE(StartsWith(ReadFile(s), before));  // written whole
    EXPECT_EQ(pdfmaker::QpdfCheck(s), 0);
    EXPECT_EQ(pdfmaker::PageTags(s), Concat(Tags("S", 3), Tags("T", 2)));
  }
}

// A file of no pages changes no object of the document: no section is
// appended (one of no entries is no cross-reference table to qpdf, which
// then rebuilds the file's), and the document stays byte for byte as it was.
TEST_F(UpdateTest, AFileOfNoPagesLeavesTheDocumentAsItWas) {
  const std::string s = File("s.pdf"), t = File("t.pdf");
  MakePdf(s, "S", 2);
  MakePdf(t, "T", 0);
  const Bytes before = ReadFile(s);
  ASSERT_EQ(Merge(s, {t}), DOSU_OK);
  EXPECT_EQ(ReadFile(s), before);
  EXPECT_EQ(pdfmaker::QpdfCheck(s), 0);
}

TEST_F(UpdateTest, TwoFilesAddedToOneDocumentAreWrittenWhole) {
  const std::string s = File("s.pdf"), t = File("t.pdf"), u = File("u.pdf");
  MakePdf(s, "S", 2);
  MakePdf(t, "T", 2, Options().Form());
  MakePdf(u, "U", 1, Options().Form());
  const Bytes before = ReadFile(s);
  ASSERT_EQ(Merge(s, {t, u}), DOSU_OK);
  EXPECT_FALSE(StartsWith(ReadFile(s), before));
  EXPECT_EQ(pdfmaker::QpdfCheck(s), 0);
  EXPECT_EQ(pdfmaker::PageTags(s), Concat(Concat(Tags("S", 2), Tags("T", 2)), Tags("U", 1)));
}

// What readers see of the merged document is the same, written either way.
TEST_F(UpdateTest, BothWaysGiveTheSamePagesLinksFieldsAndOutline) {
  const Options everything = Options::EveryFeature().FormExtras();
  const std::string s = File("s.pdf"), whole = File("whole.pdf"), t = File("t.pdf");
  MakePdf(s, "S", 3, everything);
  MakePdf(t, "T", 3, Options(everything).DrFont("Courier").Tagged("/H2"));
  std::filesystem::copy_file(s, whole);
  pdfmaker::AppendEmptyUpdates(whole, 16);
  const Bytes before = ReadFile(s);
  ASSERT_EQ(Merge(s, {t}), DOSU_OK);
  ASSERT_EQ(Merge(whole, {t}), DOSU_OK);
  ASSERT_TRUE(StartsWith(ReadFile(s), before));
  for (const std::string& path : {s, whole}) EXPECT_EQ(pdfmaker::QpdfCheck(path), 0) << path;
  EXPECT_EQ(pdfreader::PageNames(s), pdfreader::PageNames(whole));
  EXPECT_EQ(pdfreader::Links(s), pdfreader::Links(whole));
  EXPECT_EQ(pdfreader::Fields(s), pdfreader::Fields(whole));
  EXPECT_EQ(pdfreader::Outline(s), pdfreader::Outline(whole));
  EXPECT_EQ(pdfreader::PageLabels(s), pdfreader::PageLabels(whole));
  EXPECT_EQ(pdfreader::NamedDests(s), pdfreader::NamedDests(whole));
  EXPECT_EQ(pdfreader::AttachmentKeys(s), pdfreader::AttachmentKeys(whole));
  // Object numbers differ between the two ways.
  auto structure = [](const std::string& path) {
    return std::regex_replace(pdfreader::StructureText(path), std::regex(R"(Object \d+ \d+)"),
                              "Object");
  };
  EXPECT_EQ(structure(s), structure(whole));
  EXPECT_EQ(pdfreader::Text(s), pdfreader::Text(whole));
}

// --- The added file's streams, copied from its bytes --------------------------

// A two-page file whose streams hold what a copy from bytes must not take
// for references or for their end, and whose stream dictionaries hold
// comments, names with "#", nested dictionaries and an indirect /Length;
// and a string of its own, an indirect object that is no container.
void WriteTrickyPdf(const std::string& path) {
  const std::string first =
      "BT /F#31 12 Tf 20 100 Td (T1) Tj ET\n% 1 0 R endstream R\nq /X1 Do Q\n";
  const std::string second = "BT /F#31 12 Tf 20 150 Td (T2 (3 0 R)) Tj ET\n";
  const std::string form = "BT /F#31 8 Tf (in a form, 7 0 R) Tj ET\n";
  testutil::WriteFile(
      path,
      PdfText({
          "<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 2 /MediaBox [ 0 0 200 200 ] >>",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object, wrapped
          "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Annots [ 10 0 R ]\n"
          "   /Resources << /Font << /F#31 7 0 R >> /XObject << /X1 8 0 R >> >> >>",
          "<< /Type /Page /Parent 2 0 R /Contents [ 6 0 R 5 0 R ] /Resources << /Font << /F#31 7 0 "
          "R >> >> >>",
          "<< /Length 9 0 R % kept: a comment that names 2 0 R\n"
          "   /DecodeParms << /Nested << /Deep [ (a\\) 1 0 R) 7 0 R ] >> >> >>\nstream\n" +
              first + "endstream",
          "<</Length " + std::to_string(second.size()) + ">>stream\r\n" + second + "endstream",
          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
          "<< /Type /XObject /Subtype /Form /BBox [ 0 0 100 100 ] /Resources << /Font << /F#31 7 0 "
          "R "
          ">> >> /Length " +
              std::to_string(form.size()) + " >>\nstream\n" + form + "endstream",
          std::to_string(first.size()),
          "<< /Type /Annot /Subtype /Link /Rect [ 0 0 50 50 ] /Contents 11 0 R /Dest [ 4 0 R /Fit "
          "] >>",
          "(to 4 0 R)",
      }));
}

// Every object reachable from the trailer's /Root, in the order a walk from
// there meets them (dictionary keys in order), each as qpdf's JSON gives it
// with every reference written as the place of the object it names in that
// order: what the file holds, whatever numbers it gives its objects. A
// stream's /Length is the number it stands for, and its data as stored.
class Reachable {
 public:
  explicit Reachable(QPDF& pdf) { Visit(pdf.getTrailer().getKey("/Root")); }
  std::vector<std::string> objects;

 private:
  // The place of an indirect object, its text made when first met.
  std::string Place(QPDFObjectHandle object) {
    auto [found, added] = places_.emplace(object.getObjGen(), places_.size());
    if (added) {
      objects.emplace_back();
      const std::size_t at = objects.size() - 1;
      std::string text;
      if (object.isStream()) {
        QPDFObjectHandle dictionary = object.getDict();
        auto data = object.getRawStreamData();
        text = Text(dictionary, "/Length") + " length " +
               std::to_string(dictionary.getKey("/Length").getIntValue()) + " data " +
               std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      } else {
        text = Text(object, nullptr);
      }
      objects[at] = text;
    }
    return "#" + std::to_string(found->second);
  }

  std::string Text(QPDFObjectHandle object, const char* skip) {
    if (object.isArray()) {
      std::string text = "[";
      for (auto& item : object.getArrayAsVector()) text += Item(item) + " ";
      return text + "]";
    }
    if (object.isDictionary()) {
      std::string text = "<<";
      for (auto& [key, value] : object.getDictAsMap()) {
        if ((skip && key == skip) || value.isNull()) continue;
        text += key + " " + Item(value) + " ";
      }
      return text + ">>";
    }
    return object.unparseResolved();
  }

  std::string Item(const QPDFObjectHandle& object) {
    return object.isIndirect() ? Place(object) : Text(object, nullptr);
  }

  void Visit(const QPDFObjectHandle& root) { Place(root); }

  std::map<QPDFObjGen, std::size_t> places_;
};

std::vector<std::string> ReachableObjects(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  return Reachable(pdf).objects;
}

// The added file's streams, copied from its bytes, read as the same objects
// as when they are written from qpdf's, which is how they are written where
// qpdf repaired the file (here its cross-reference data, found again whole).
TEST_F(UpdateTest, StreamsCopiedFromTheirBytesReadAsTheSameObjects) {
  const std::string t = File("t.pdf");
  for (bool object_streams : {false, true}) {
    for (bool junk : {false, true}) {
      SCOPED_TRACE(object_streams ? "a cross-reference stream" : "a cross-reference table");
      SCOPED_TRACE(junk ? "junk before the added file's header" : "the header first");
      WriteTrickyPdf(t);
      // The file's offsets count from its header, as qpdf reads them.
      if (junk) testutil::WriteFile(t, std::string(300, 'x') + "\n" + Text(ReadFile(t)));
      ASSERT_EQ(pdfmaker::QpdfCheck(t), 0);
      const std::string copied = File("copied.pdf"), written = File("written.pdf");
      MakePdf(copied, "S", 2, object_streams ? Options().ObjectStreams() : Options());
      std::filesystem::copy_file(copied, written,
                                 std::filesystem::copy_options::overwrite_existing);
      const std::size_t size = std::filesystem::file_size(copied);

      const std::string repaired = File("repaired.pdf");
      Bytes bytes = ReadFile(t);
      Replace(bytes, "startxref\n", "startxref\n1");
      testutil::WriteFile(repaired, bytes);
      ASSERT_NE(pdfmaker::QpdfCheck(repaired), 0);

      ASSERT_EQ(Merge(copied, {t}), DOSU_OK);
      ASSERT_EQ(Merge(written, {repaired}), DOSU_OK);

      for (const std::string& path : {copied, written}) {
        EXPECT_EQ(pdfmaker::QpdfCheck(path), 0) << path;
        EXPECT_EQ(PopplerPages(path), 4) << path;
      }
      // The comment in a stream's dictionary is in the update's bytes only
      // where they were copied.
      const std::string kept = "% kept: a comment that names 2 0 R";
      EXPECT_NE(Text(ReadFile(copied), size).find(kept), std::string::npos);
      EXPECT_EQ(Text(ReadFile(written), size).find(kept), std::string::npos);
      EXPECT_EQ(ReachableObjects(copied), ReachableObjects(written));
      EXPECT_EQ(pdfreader::Text(copied), pdfreader::Text(written));
      EXPECT_NE(pdfreader::Text(copied).find("T2 (3 0 R)"), std::string::npos);
    }
  }
}

// --- A signed document -------------------------------------------------------

constexpr std::size_t kSignatureHex = 8192;  // room for the CMS signature

// A one-page PDF with a signature field whose signature dictionary has a
// /ByteRange and a placeholder /Contents; returns where the placeholder's
// "<" is.
std::size_t WriteUnsignedPdf(const std::string& path) {
  const std::string content = "BT /F1 24 Tf 20 100 Td (S1) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [ 4 0 R ] /SigFlags 3 >> >>",
      "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object, wrapped
      "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 200 200 ] /Contents 6 0 R /Annots [ 4 0 R ] "
      "/Resources << /Font << /F1 7 0 R >> >> >>",
      "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [ 0 0 0 0 ] /F 132 /P 3 0 R "
      "/V 5 0 R >>",
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [ 0 "
      "0000000000 0000000000 0000000000 ] /Contents <" +
          std::string(kSignatureHex, '0') + "> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  const std::string text = PdfText(objects);
  testutil::WriteFile(path, text);
  return text.find("/Contents <") + 10;
}

// The signed bytes of a file: all but the /Contents hex string.
Bytes SignedRanges(const Bytes& file, std::size_t hole, std::size_t signed_size) {
  Bytes data(file.begin(), file.begin() + static_cast<long>(hole));
  data.insert(data.end(), file.begin() + static_cast<long>(hole + kSignatureHex + 2),
              file.begin() + static_cast<long>(signed_size));
  return data;
}

std::string Shell(const std::string& command, int* status) {
  return pdfmaker::Run(command + " 2>&1", status);
}

// The unsigned file encrypted by qpdf, with RC4 or AES keys of `bits`, and
// an update appended that holds a signature dictionary of its own (its
// placeholder in the clear, as a signature's /Contents is); returns where
// the placeholder's "<" is.
std::size_t Encrypted(const std::string& path, int bits, bool aes) {
  const std::string plain = path + ".plain";
  WriteUnsignedPdf(plain);
  int status = -1;
  Shell("qpdf --allow-weak-crypto --encrypt '' owner " + std::to_string(bits) +
            (bits == 128 ? aes ? " --use-aes=y" : " --use-aes=n" : "") + " -- '" + plain + "' '" +
            path + "'",
        &status);
  EXPECT_EQ(status, 0);
  std::remove(plain.c_str());
  QPDF pdf;
  pdf.processFile(path.c_str());
  QPDFObjectHandle trailer = pdf.getTrailer();
  const int number = static_cast<int>(trailer.getKey("/Size").getIntValue());
  std::string text = Text(ReadFile(path));
  std::smatch start;
  EXPECT_TRUE(std::regex_search(text, start, std::regex(R"(startxref\s+(\d+)\s+%%EOF\s*$)")));
  // Taken before the text grows: the match points into it.
  const std::string prev = start[1].str();
  const std::size_t object_at = text.size();
  text += std::to_string(number) +
          " 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange "
          "[ 0 0000000000 0000000000 0000000000 ] /Contents <" +
          std::string(kSignatureHex, '0') + "> >>\nendobj\n";
  const std::size_t hole = text.rfind("/Contents <") + 10;
  const std::size_t xref = text.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", object_at);
  text += "xref\n" + std::to_string(number) + " 1\n" + entry + "trailer\n<< /Size " +
          std::to_string(number + 1) + " /Root " + trailer.getKey("/Root").unparse() +
          " /Encrypt " + trailer.getKey("/Encrypt").unparse() + " /ID " +
          trailer.getKey("/ID").unparse() + " /Prev " + prev + " >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  testutil::WriteFile(path, text);
  return hole;
}

// Signs the file at path, made by `make` (which gives where its
// placeholder's "<" is): the byte range around the placeholder, to the
// file's end, then the detached CMS signature over those bytes written into
// it. Returns the placeholder's place, and the signed file's size.
struct Signed {
  std::size_t hole = 0, size = 0;
};

class Signer {
 public:
  explicit Signer(const std::function<std::string(const std::string&)>& file)
      : key_(file("key.pem")),
        cert_(file("cert.pem")),
        data_(file("data.bin")),
        signature_(file("sig.der")) {
    int status = -1;
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key_ + "' -out '" + cert_ +
              "' -days 2 -subj /CN=vavedad-test",
          &status);
    ok_ = status == 0;
  }
  bool ok() const { return ok_; }

  Signed Sign(const std::string& path, const std::function<std::size_t(const std::string&)>& make) {
    Signed result;
    const std::size_t hole = result.hole = make(path);
    Bytes bytes = ReadFile(path);
    const std::size_t size = result.size = bytes.size();
    char range[64];
    std::snprintf(range, sizeof range, "0 %010zu %010zu %010zu", hole, hole + kSignatureHex + 2,
                  size - hole - kSignatureHex - 2);
    std::string text = Text(bytes);
    const std::size_t placeholder = text.rfind("0 0000000000 0000000000 0000000000");
    EXPECT_NE(placeholder, std::string::npos);
    if (placeholder == std::string::npos) return result;
    std::copy(range, range + std::strlen(range), bytes.begin() + static_cast<long>(placeholder));
    testutil::WriteFile(data_, SignedRanges(bytes, hole, size));
    int status = -1;
    Shell("openssl cms -sign -binary -in '" + data_ + "' -signer '" + cert_ + "' -inkey '" + key_ +
              "' -outform DER -out '" + signature_ + "'",
          &status);
    EXPECT_EQ(status, 0);
    const Bytes der = ReadFile(signature_);
    EXPECT_LE(2 * der.size(), kSignatureHex);
    for (std::size_t i = 0; i < der.size() && 2 * i < kSignatureHex; ++i) {
      std::snprintf(range, sizeof range, "%02x", der[i]);
      bytes[hole + 1 + 2 * i] = static_cast<std::uint8_t>(range[0]);
      bytes[hole + 2 + 2 * i] = static_cast<std::uint8_t>(range[1]);
    }
    testutil::WriteFile(path, bytes);
    return result;
  }

  // Whether the signature read back from `merged`, which begins with the
  // signed file, verifies over its byte range there.
  bool Verifies(const Bytes& merged, const Signed& signed_file, std::string* said) {
    testutil::WriteFile(data_, SignedRanges(merged, signed_file.hole, signed_file.size));
    std::string hex(merged.begin() + static_cast<long>(signed_file.hole + 1),
                    merged.begin() + static_cast<long>(signed_file.hole + 1 + kSignatureHex));
    Bytes read_back;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      read_back.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // The DER length (30 82 hi lo) tells where the zero padding begins.
    if (read_back.size() < 4 || read_back[0] != 0x30 || read_back[1] != 0x82) return false;
    read_back.resize(4 + (std::size_t(read_back[2]) << 8) + read_back[3]);
    testutil::WriteFile(signature_, read_back);
    int status = -1;
    *said = Shell("openssl cms -verify -binary -inform DER -in '" + signature_ + "' -content '" +
                      data_ + "' -CAfile '" + cert_ + "' -purpose any -out /dev/null",
                  &status);
    return status == 0;
  }

 private:
  std::string key_, cert_, data_, signature_;
  bool ok_ = false;
};

// Each kind of signed document takes an update, which keeps its signature
// valid: read back from the merged file, it verifies over its byte range
// there. The padded file reserves room after its %%EOF, beyond where a
// reader looks for its last startxref, and signs it; the encrypted ones get
// an update encrypted with their key.
TEST_F(UpdateTest, ASignedDocumentStaysSigned) {
  const std::string s = File("signed.pdf"), t = File("t.pdf");
  Signer signer([this](const std::string& name) { return File(name); });
  ASSERT_TRUE(signer.ok());
  MakePdf(t, "T", 2, Options().Form().Outline());

  struct Case {
    const char* name;
    std::function<std::size_t(const std::string&)> make;  // the placeholder's "<"
  } const cases[] = {
      {"in the clear", [](const std::string& p) { return WriteUnsignedPdf(p); }},
      {"padded after its %%EOF",
       [](const std::string& p) {
         const std::size_t hole = WriteUnsignedPdf(p);
         Bytes bytes = ReadFile(p);
         bytes.insert(bytes.end(), 4096, '\0');
         testutil::WriteFile(p, bytes);
         return hole;
       }},
      {"encrypted, RC4", [](const std::string& p) { return Encrypted(p, 128, false); }},
      {"encrypted, AES-128", [](const std::string& p) { return Encrypted(p, 128, true); }},
      {"encrypted, AES-256", [](const std::string& p) { return Encrypted(p, 256, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signed signed_file = signer.Sign(s, c.make);
    const Bytes signed_bytes = ReadFile(s);

    // Whichever base is asked for, a signed document keeps its bytes.
    ASSERT_EQ(Merge(s, {t}, DOSU_MODE_CHANGE | DOSU_BASE_ADDED), DOSU_OK);
    const Bytes merged = ReadFile(s);
    ASSERT_TRUE(StartsWith(merged, signed_bytes));
    EXPECT_EQ(pdfmaker::QpdfCheck(s), 0);
    EXPECT_EQ(PopplerPages(s), 3);
    EXPECT_EQ(pdfmaker::PageTags(s), Concat(Tags("S", 1), Tags("T", 2)));
    EXPECT_EQ(pdfreader::Fields(s).size(), 2u);
    std::string said;
    EXPECT_TRUE(signer.Verifies(merged, signed_file, &said)) << said;
  }
}

// A signed file added to a larger document that is not signed becomes the
// base: the merged file begins with its signed bytes, its signature still
// verifies, and the merge reads as on the document's bytes (the document's
// pages first). Where both are signed, the document keeps its bytes.
TEST_F(UpdateTest, ASignedAddedFileIsTheBaseAndStaysSigned) {
  const std::string s = File("s.pdf"), t = File("signed.pdf");
  Signer signer([this](const std::string& name) { return File(name); });
  ASSERT_TRUE(signer.ok());
  const Signed signed_file =
      signer.Sign(t, [](const std::string& p) { return WriteUnsignedPdf(p); });
  const Bytes signed_bytes = ReadFile(t);
  for (const int base : {DOSU_BASE_DOCUMENT, 0}) {
    SCOPED_TRACE(base ? "on the document's bytes" : "the automatic choice");
    MakePdf(s, "D", 30, Options().TextLines(20));
    ASSERT_GT(std::filesystem::file_size(s), signed_bytes.size());
    ASSERT_EQ(Merge(s, {t}, DOSU_MODE_CHANGE | base), DOSU_OK);
    const Bytes merged = ReadFile(s);
    EXPECT_EQ(StartsWith(merged, signed_bytes), base == 0);
    EXPECT_EQ(pdfmaker::QpdfCheck(s), 0);
    EXPECT_EQ(PopplerPages(s), 31);
    EXPECT_EQ(pdfmaker::PageTags(s), Concat(Tags("D", 30), Tags("S", 1)));
    const auto fields = pdfreader::Fields(s);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Signature1");
    if (base == 0) {
      std::string said;
      EXPECT_TRUE(signer.Verifies(merged, signed_file, &said)) << said;
    }
  }
  // Both signed: the document's signature is the one kept.
  const std::string d = File("signed-document.pdf");
  const Signed document = signer.Sign(d, [](const std::string& p) { return WriteUnsignedPdf(p); });
  const Bytes document_bytes = ReadFile(d);
  ASSERT_EQ(Merge(d, {t}, DOSU_MODE_CHANGE), DOSU_OK);
  const Bytes merged = ReadFile(d);
  EXPECT_TRUE(StartsWith(merged, document_bytes));
  std::string said;
  EXPECT_TRUE(signer.Verifies(merged, document, &said)) << said;
  EXPECT_EQ(PopplerPages(d), 2);
}

}  // namespace
