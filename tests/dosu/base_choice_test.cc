// The merge read the same whichever file's bytes its update builds on: each
// pair merged on the document's bytes and on the added file's, and the two
// results compared as readers see them (poppler's text page by page and its
// page sizes and rotations, qpdf's pages and its JSON of the catalog and
// /Info, every reference followed), and each checked to begin with its
// base's bytes. The automatic choice takes the larger file's bytes.
#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/JSON.hh>

#include "dosu/dosu.h"
#include "hostile_pdfs.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

using pdfmaker::MakePdf;
using pdfmaker::Options;
using testutil::Bytes;

int Merge(const std::string& document, const std::string& added, int mode) {
  DOSU_HANDLE handle = nullptr;
  int result = DOSU_open(document.c_str(), mode, &handle);
  if (result != DOSU_OK) return result;
  result = DOSU_addPDF(handle, added.c_str());
  const int closed = DOSU_close(&handle);
  return result == DOSU_OK ? closed : result;
}

bool StartsWith(const Bytes& bytes, const Bytes& start) {
  return bytes.size() > start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The catalog and /Info as qpdf's JSON gives them, every reference
// followed (a page as its place in the document, a page tree node or
// anything met again as a mark), keys sorted: what the merge gives the
// document, whatever its objects are numbered.
class DocumentLevel {
 public:
  explicit DocumentLevel(const std::string& path) {
    const JSON json = JSON::parse(pdfmaker::Run("qpdf --json=2 --json-key=qpdf --json-key=pages " +
                                                Quoted(path) + " 2>/dev/null"));
    json.forEachDictItem([&](const std::string& key, const JSON& value) {
      if (key == "pages") {
        int i = 0;
        value.forEachArrayItem([&](const JSON& page) {
          page.forEachDictItem([&](const std::string& name, const JSON& item) {
            std::string ref;
            if (name == "object" && item.getString(ref)) pages_[ref] = i;
          });
          ++i;
        });
      }
      if (key == "qpdf") {
        int part = 0;
        value.forEachArrayItem([&](const JSON& item) {
          if (part++ == 1)
            item.forEachDictItem(
                [&](const std::string& name, JSON object) { objects_.emplace(name, object); });
        });
      }
    });
  }

  // The trailer's entry `key`, rendered.
  std::string Trailer(const std::string& key, const std::set<std::string>& skip = {}) {
    auto trailer = objects_.find("trailer");
    if (trailer == objects_.end()) return "no trailer";
    std::string out = "none";
    Value(trailer->second).forEachDictItem([&](const std::string& name, const JSON& value) {
      if (name == key) out = Render(value, 0, skip);
    });
    return out;
  }

 private:
  static JSON Value(const JSON& object) {
    JSON value = JSON::makeNull();
    object.forEachDictItem([&](const std::string& name, const JSON& item) {
      if (name == "value") value = item;
      if (name == "stream")
        item.forEachDictItem([&](const std::string& part, JSON dict) {
          if (part == "dict") value = std::move(dict);
        });
    });
    return value;
  }

  std::string Render(const JSON& value, int depth, const std::set<std::string>& skip) {
    if (depth > 12) return "deep";
    if (value.isDictionary()) {
      std::map<std::string, std::string> items;
      value.forEachDictItem([&](const std::string& key, const JSON& item) {
        // How a stream's data is stored and how a page tree hangs together
        // are no document-level value.
        if (skip.count(key) || key == "/Parent" || key == "/Length") return;
        items[key] = Render(item, depth + 1, {});
      });
      std::string out = "<<";
      for (const auto& [key, item] : items) out += " " + key + " " + item;
      return out + " >>";
    }
    if (value.isArray()) {
      std::string out = "[";
      value.forEachArrayItem([&](const JSON& item) { out += " " + Render(item, depth + 1, {}); });
      return out + " ]";
    }
    std::string text;
    if (value.getString(text)) {
      static const std::regex kReference(R"(^\d+ \d+ R$)");
      if (!std::regex_match(text, kReference)) return text;
      auto page = pages_.find(text);
      if (page != pages_.end()) return "page " + std::to_string(page->second);
      auto object = objects_.find("obj:" + text);
      if (object == objects_.end()) return "null";
      if (!met_.insert(text).second) return "met";
      // (What is skipped is skipped in the object a top-level reference
      // names.)
      std::string out = Render(Value(object->second), depth + 1, depth == 0 ? skip : skip_none_);
      met_.erase(text);
      return out;
    }
    return value.unparse();
  }

  std::map<std::string, JSON> objects_;
  std::map<std::string, int> pages_;
  std::set<std::string> met_;
  const std::set<std::string> skip_none_;
};

// What poppler shows: each page's text, size and rotation.
std::vector<std::string> PopplerPages(const std::string& path) {
  std::vector<std::string> pages;
  std::istringstream info(pdfmaker::Run("pdfinfo -f 1 -l 100000 " + Quoted(path) + " 2>&1"));
  for (std::string line; std::getline(info, line);)
    if (line.rfind("Page ", 0) == 0) pages.push_back(line);
  const std::string text = pdfmaker::Run("pdftotext -layout " + Quoted(path) + " - 2>&1");
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\f', at)) != std::string::npos; at = end + 1)
    pages.push_back(text.substr(at, end - at));
  return pages;
}

// A file whose root gives its pages their size, rotation and resources.
std::string InheritingPdf(const std::string& tag, int pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 3 0 R >>", hostile::Font()};
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) +
                    " /MediaBox [ 0 0 300 400 ] /Rotate 90 /Resources << /Font << /F1 2 0 R >> "
                    ">> >>");
  for (int i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 3 0 R /Contents " + std::to_string(5 + 2 * i) +
                      " 0 R >>");
    objects.push_back(hostile::Content(tag + std::to_string(i + 1)));
  }
  return hostile::Pdf(objects);
}

class BaseChoiceTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  testutil::TempDir dir_;
};

// Each pair: a small document and a larger file added to it.
TEST_F(BaseChoiceTest, EitherBaseReadsAsTheSameMerge) {
  using Make = std::function<void(const std::string&)>;
  const auto made = [](const char* tag, int pages, const Options& options) -> Make {
    return [=](const std::string& path) { MakePdf(path, tag, pages, options); };
  };
  const auto inheriting = [](const char* tag, int pages) -> Make {
    return [=](const std::string& path) { testutil::WriteFile(path, InheritingPdf(tag, pages)); };
  };
  struct Case {
    const char* name;
    Make document, added;
  } const cases[] = {
      {"plain pages", made("S", 2, Options()), made("T", 12, Options().TextLines(5))},
      {"information, language and metadata on both", made("S", 2, Options().Info("de-DE", "S")),
       made("T", 12, Options().Info("en-GB", "T").TextLines(5))},
      {"a form in the added file only", made("S", 2, Options().Links()),
       made("T", 12, Options().Form().TextLines(5))},
      {"the added file in object streams", made("S", 2, Options().ImageEvery(1)),
       made("T", 12, Options().ObjectStreams().ImageEvery(1).TextLines(5))},
      {"a higher version in the document", made("S", 2, Options().Version("1.4", "1.7")),
       made("T", 12, Options().Version("1.5").TextLines(5))},
      {"the added file's root passes attributes down", made("S", 2, Options()),
       inheriting("T", 30)},
      {"the document's root passes attributes down", inheriting("S", 2),
       made("T", 12, Options().TextLines(5))},
  };
  const std::string document = File("document.pdf"), added = File("added.pdf");
  const std::string on_document = File("on-document.pdf"), on_added = File("on-added.pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.document(document);
    c.added(added);
    const Bytes document_bytes = testutil::ReadFile(document);
    const Bytes added_bytes = testutil::ReadFile(added);
    ASSERT_GT(added_bytes.size(), document_bytes.size());
    const std::vector<std::string> tags =
        pdfmaker::Concat(hostile::Qpdf(document).tags, hostile::Qpdf(added).tags);
    std::map<int, Bytes> results;
    for (const int mode : {DOSU_BASE_DOCUMENT, DOSU_BASE_ADDED, 0}) {
      testutil::WriteFile(document, document_bytes);
      ASSERT_EQ(Merge(document, added, DOSU_MODE_CHANGE | mode), DOSU_OK) << mode;
      results[mode] = testutil::ReadFile(document);
      EXPECT_EQ(pdfmaker::QpdfCheck(document), 0) << mode;
    }
    EXPECT_TRUE(StartsWith(results[DOSU_BASE_DOCUMENT], document_bytes));
    EXPECT_TRUE(StartsWith(results[DOSU_BASE_ADDED], added_bytes));
    // The automatic choice: the larger file's bytes.
    EXPECT_EQ(results[0], results[DOSU_BASE_ADDED]);
    testutil::WriteFile(on_document, results[DOSU_BASE_DOCUMENT]);
    testutil::WriteFile(on_added, results[DOSU_BASE_ADDED]);

    EXPECT_EQ(PopplerPages(on_added), PopplerPages(on_document));
    const hostile::Reading qpdf = hostile::Qpdf(on_added);
    EXPECT_TRUE(qpdf.read);
    EXPECT_EQ(qpdf.tags, hostile::Qpdf(on_document).tags);
    EXPECT_EQ(qpdf.tags, tags);
    DocumentLevel ours(on_added), theirs(on_document);
    // The catalog's entries but its page tree, whose shape differs (the
    // pages were compared above), and its version, which the header may
    // declare instead (compared below).
    EXPECT_EQ(ours.Trailer("/Root", {"/Pages", "/Version"}),
              theirs.Trailer("/Root", {"/Pages", "/Version"}));
    EXPECT_EQ(ours.Trailer("/Info"), theirs.Trailer("/Info"));
    EXPECT_EQ(pdfmaker::Run("qpdf --show-npages " + Quoted(on_added)),
              pdfmaker::Run("qpdf --show-npages " + Quoted(on_document)));
  }
}

// A merge past 20 000 pages lets go of what it read of the files before its
// read back, which reads them again: on either base it holds every page, in
// order.
TEST_F(BaseChoiceTest, ALargeMergeReadsBackOnEitherBase) {
  const std::string document = File("document.pdf"), added = File("added.pdf");
  MakePdf(document, "S", 3);
  MakePdf(added, "T", 20001);
  const Bytes document_bytes = testutil::ReadFile(document);
  const std::vector<std::string> tags =
      pdfmaker::Concat(pdfmaker::PageTags(document), pdfmaker::PageTags(added));
  for (const int mode : {DOSU_BASE_DOCUMENT, DOSU_BASE_ADDED}) {
    testutil::WriteFile(document, document_bytes);
    ASSERT_EQ(Merge(document, added, DOSU_MODE_CHANGE | mode), DOSU_OK) << mode;
    EXPECT_EQ(pdfmaker::QpdfCheck(document), 0) << mode;
    EXPECT_EQ(pdfmaker::PageTags(document), tags) << mode;
  }
}

// The merged document declares the highest version either file declares,
// on either base.
TEST_F(BaseChoiceTest, EitherBaseDeclaresTheHighestVersion) {
  const std::string document = File("document.pdf"), added = File("added.pdf");
  for (const int mode : {DOSU_BASE_DOCUMENT, DOSU_BASE_ADDED}) {
    SCOPED_TRACE(mode);
    MakePdf(document, "S", 1, Options().Version("1.4", "1.7"));
    MakePdf(added, "T", 12, Options().Version("1.5").TextLines(5));
    ASSERT_EQ(Merge(document, added, DOSU_MODE_CHANGE | mode), DOSU_OK);
    const std::string json = pdfmaker::Run("qpdf --json=2 --json-key=qpdf " + Quoted(document));
    const std::string header = pdfmaker::Run("head -c 8 " + Quoted(document));
    EXPECT_TRUE(header == "%PDF-1.7" || json.find("\"/Version\": \"/1.7\"") != std::string::npos)
        << header;
  }
}

// A mode with both bases, or with flags DOSU does not know, is refused.
TEST_F(BaseChoiceTest, AModeWithBothBasesIsRefused) {
  const std::string document = File("document.pdf");
  MakePdf(document, "S", 1);
  DOSU_HANDLE handle = nullptr;
  EXPECT_EQ(DOSU_open(document.c_str(), DOSU_BASE_DOCUMENT | DOSU_BASE_ADDED, &handle),
            DOSU_E_MODE);
  EXPECT_EQ(DOSU_open(document.c_str(), DOSU_BASE_ADDED | 1, &handle), DOSU_E_MODE);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
