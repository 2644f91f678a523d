// The read-back check on its own (read_back.h): against a full read-back by
// qpdf (every page's content read through qpdf's page list), on the merges
// of the hostile documents and on broken forms of them; and with every read
// it makes failing in turn.
//
// The merges are made by the library itself, loaded apart (dlopen) so that
// its copy of the raw reader and call table stays its own; the check here
// is the one linked into this program.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "dosu/dosu.h"
#include "dosu/io/posix_calls.h"
#include "dosu/open/page_tree.h"
#include "dosu/open/raw_objects.h"
#include "dosu/write/read_back.h"
#include "hostile_pdfs.h"
#include "testing/faults/fault_points.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

using hostile::Content;
using hostile::Font;
using hostile::Page;
using hostile::Pdf;

// The library's three functions, from its own copy.
class Library {
 public:
  // RTLD_NOW resolves every symbol at load, so an incomplete library fails here and not in the
  // middle of a merge; RTLD_LOCAL keeps its symbols from satisfying those of anything loaded
  // later. When dlopen fails, the early return leaves the three function pointers null, which ok()
  // reports and the tests print through dlerror().
  Library() : handle_(dlopen(DOSU_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) return;
    open_ = reinterpret_cast<decltype(open_)>(dlsym(handle_, "DOSU_open"));
    add_ = reinterpret_cast<decltype(add_)>(dlsym(handle_, "DOSU_addPDF"));
    close_ = reinterpret_cast<decltype(close_)>(dlsym(handle_, "DOSU_close"));
  }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  // Must hold before Merge is called, which goes through the pointers without checking them.
  bool ok() const { return open_ && add_ && close_; }

  // Merges `added` into the file at `document`, which is overwritten in place: callers that need
  // the earlier bytes must keep them. Returns the first result that is not DOSU_OK, in the order
  // open, add, close.
  int Merge(const std::string& document, const std::string& added,
            int mode = DOSU_MODE_CHANGE) const {
    DOSU_HANDLE handle = nullptr;
    int result = open_(document.c_str(), mode, &handle);
    if (result != DOSU_OK) return result;
    result = add_(handle, added.c_str());
    // Closed even when the add failed, so that the handle is given up on both paths; the add's
    // error then outranks whatever the close returns.
    const int closed = close_(&handle);
    return result == DOSU_OK ? closed : result;
  }

 private:
  void* handle_;
  int (*open_)(const char*, int, DOSU_HANDLE*) = nullptr;
  int (*add_)(DOSU_HANDLE, const char*) = nullptr;
  int (*close_)(DOSU_HANDLE*) = nullptr;
};

// Puts the root of the page tree at object 3, so the third object given to Pdf in the documents
// below has to be that root.
const std::string kCatalog = "<< /Type /Catalog /Pages 3 0 R >>";

// Two pages in seven objects: 1 the catalog, 2 the font, 3 the page tree, 4 and 5 the pages, 6 and
// 7 their contents. Page(3, 6) is thus a page under object 3 that shows object 6. The tags P1 and
// P2 occur in none of the hostile documents, so a merged file's tags tell which input each page
// came from.
std::string Plain() {
  return Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>", Page(3, 6),
              Page(3, 7), Content("P1"), Content("P2")});
}

struct Document {
  const char* name;
  std::string bytes;
  // One tag for each page a reader should find, in page order, so a page listed twice has its tag
  // twice.
  std::vector<std::string> tags;
};

// Documents of the hostile table that merge, with their tags.
std::vector<Document> Documents() {
  // The tags are what the page tree should yield, not what it literally lists: the root that lists
  // itself adds no page for that entry, hence L1 and L2 from three kids. In the case of the
  // lacking objects the file ends at object 7, while /Annots names 8 and /Info names 10.
  return {
      {"a tree 500 levels deep", hostile::DeepTree(500), {"D1"}},
      {"a page listed twice",
       Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R 4 0 R ] /Count 3 >>", Page(3, 6),
            Page(3, 7), Content("L1"), Content("L2")}),
       {"L1", "L2", "L1"}},
      {"a root that lists itself",
       Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 3 0 R 5 0 R ] /Count 2 >>", Page(3, 6),
            Page(3, 7), Content("L1"), Content("L2")}),
       {"L1", "L2"}},
      {"/Pages a page",
       Pdf({kCatalog, Font(),
            "<< /Type /Page /MediaBox [ 0 0 200 200 ] /Contents 4 0 R /Resources << /Font << /F1 "
            "2 0 R >> >> >>",
            Content("L1")}),
       {"L1"}},
      {"inherited attributes",
       Pdf({kCatalog, Font(),
            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object, wrapped
            "<< /Type /Pages /Kids [ 4 0 R ] /Count 2 /Resources << /Font << /F1 2 0 R >> >> "
            "/MediaBox [ 0 0 300 300 ] >>",
            "<< /Type /Pages /Parent 3 0 R /Kids [ 5 0 R 6 0 R ] /Count 2 >>",
            "<< /Type /Page /Parent 4 0 R /Contents 7 0 R >>",
            "<< /Type /Page /Parent 4 0 R /Contents 8 0 R >>", Content("L1"), Content("L2")}),
       {"L1", "L2"}},
      {"references to objects the file lacks",
       Pdf({kCatalog, Font(), "<< /Type /Pages /Kids [ 4 0 R 5 0 R ] /Count 2 >>",
            Page(3, 6, "/Annots [ 8 0 R ] "), Page(3, 7), Content("L1"), Content("L2")},
           "/Info 10 0 R "),
       {"L1", "L2"}},
      {"plain", Plain(), {"P1", "P2"}},
  };
}

// The inputs of a merge, read as DOSU reads them.
struct Inputs {
  // Each member is made from the one before it. Destruction runs the other way, so the tree and
  // the raw reader go before the QPDF they were read from.
  struct File {
    QPDF pdf;
    std::unique_ptr<dosu::RawObjects> raw;
    dosu::PageTree tree;
  };
  File document, added;

  // Both paths must hold the files as they were before the merge. As the merge overwrites the
  // document, the tests write its old bytes back first.
  Inputs(const std::string& document_path, const std::string& added_path) {
    Read(document_path, document);
    Read(added_path, added);
  }
  static void Read(const std::string& path, File& file) {
    // Set before processFile, since parsing is what raises the warnings.
    file.pdf.setSuppressWarnings(true);
    file.pdf.processFile(path.c_str());
    file.raw = dosu::RawObjects::Open(path, file.pdf);
    auto pages = dosu::PagesEntry(*file.raw);
    // A file without a usable /Pages entry is walked with a null root. The pointer is into the
    // local `pages`, so it is good for this call only.
    file.tree = dosu::WalkPageTree(*file.raw, pages ? &*pages : nullptr);
  }
  // The result points into this object, which must outlive it. `base_size` is how many leading
  // bytes the merged file kept from its base, 0 for a file written whole; `base_source` is the
  // index in `sources` of the file they came from, 0 for the document and 1 for the added file.
  dosu::ReadBackInput For(qpdf_offset_t base_size, std::size_t base_source = 0) const {
    dosu::ReadBackInput input;
    input.sources = {{document.raw.get(), &document.tree, nullptr},
                     {added.raw.get(), &added.tree, nullptr}};
    input.base_size = base_size;
    input.base_source = base_source;
    return input;
  }
};

// Broken forms of a merged file, each made by qpdf and written whole (so
// read back without the document's bytes), or made from its bytes.
struct Breakage {
  const char* name;
  // Exactly one of the two functions is set in each entry, and the test picks its path by whether
  // this one is null.
  std::function<void(QPDF&)> change;  // on qpdf's objects; null: on the bytes
  // The size handed over is that of the base the merge was written on, which is the added file's
  // where the merge took that file's bytes.
  std::function<void(testutil::Bytes&, std::size_t document_size)> damage;
};

// The handles refer to the objects of `pdf` itself, so replacing a key through one of them changes
// what is written later.
std::vector<QPDFObjectHandle> PagesOf(QPDF& pdf) {
  std::vector<QPDFObjectHandle> pages;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
    pages.push_back(page.getObjectHandle());
  return pages;
}

// The first entry is the control: it goes through the same rewrite by qpdf but changes nothing, so
// a refusal there would mean that the check objects to the rewrite and not to a breakage.
std::vector<Breakage> Breakages() {
  return {
      {"unchanged", [](QPDF&) {}, nullptr},
      {"the last page dropped",
       [](QPDF& pdf) {
         QPDFPageDocumentHelper helper(pdf);
         helper.removePage(helper.getAllPages().back());
       },
       nullptr},
      {"the first two pages swapped",
       [](QPDF& pdf) {
         // Pages A B C become B A C: B is taken out, then put in before A. The first two tags
         // differ in every pair merged here, so the swap shows in the tags.
         QPDFPageDocumentHelper helper(pdf);
         auto pages = helper.getAllPages();
         helper.removePage(pages[1]);
         helper.addPageAt(pages[1], true, pages[0]);
       },
       nullptr},
      {"a page added twice",
       [](QPDF& pdf) {
         // The copy is made a new indirect object, so the tree gains a page of its own and not a
         // second reference to the first. The `false` appends it at the end, where the first
         // page's tag then turns up once more.
         QPDFPageDocumentHelper helper(pdf);
         auto pages = helper.getAllPages();
         helper.addPage(QPDFPageObjectHelper(
                            pdf.makeIndirectObject(pages.front().getObjectHandle().shallowCopy())),
                        false);
       },
       nullptr},
      {"the last page showing the first's content",
       [](QPDF& pdf) {
         auto pages = PagesOf(pdf);
         pages.back().replaceKey("/Contents", pages.front().getKey("/Contents"));
       },
       nullptr},
      {"a content stream's data changed",
       [](QPDF& pdf) {
         // The null filter and null decode parameters mark the new data as stored plain. X9 is no
         // document's tag, so the page's reading has to differ.
         PagesOf(pdf)
             .back()
             .getKey("/Contents")
             .replaceStreamData("BT /F1 24 Tf 20 100 Td (X9) Tj ET", QPDFObjectHandle::newNull(),
                                QPDFObjectHandle::newNull());
       },
       nullptr},
      {"a page's media box changed",
       [](QPDF& pdf) {
         // The content is untouched. If qpdf's reading still gives the expected tags, the loop
         // demands no refusal here and the case only enters the figures.
         PagesOf(pdf).front().replaceKey("/MediaBox", QPDFObjectHandle::parse("[ 0 0 1 1 ]"));
       },
       nullptr},
      {"a page's font gone",
       [](QPDF& pdf) {
         QPDFObjectHandle page = PagesOf(pdf).back();
         // The dictionary may be shared with other pages, so /Font is removed from a copy that
         // only this page is given. A page without a /Resources dictionary of its own is left as
         // it is.
         QPDFObjectHandle resources = page.getKey("/Resources");
         if (resources.isDictionary()) {
           resources = resources.shallowCopy();
           resources.removeKey("/Font");
           page.replaceKey("/Resources", resources);
         }
       },
       nullptr},
      {"cut back to the document's bytes", nullptr,
       [](testutil::Bytes& bytes, std::size_t size) { bytes.resize(size); }},
      {"the last startxref wrong", nullptr,
       [](testutil::Bytes& bytes, std::size_t) {
         std::string text(bytes.begin(), bytes.end());
         // The last keyword is the one readers start from. A digit put before its number moves the
         // offset: 1234 becomes 11234.
         const std::size_t at = text.rfind("startxref\n");
         text.replace(at, 10, "startxref\n1");
         bytes.assign(text.begin(), text.end());
       }},
      {"an object of the update moved", nullptr,
       [](testutil::Bytes& bytes, std::size_t size) {
         // A byte more before the update's objects: every offset of its
         // section now points one byte early.
         bytes.insert(bytes.begin() + static_cast<long>(size), '\n');
       }},
  };
}

// The demand runs one way: what qpdf's full reading refuses, the check must refuse too, but it may
// also refuse more. Only the unchanged rewrite and the merge as written have to pass. Seven
// documents, two bases and two orders give 28 merges, each tried with up to eleven breakages.
TEST(ReadBackTest, RefusesEveryBrokenMergeAFullQpdfReadBackRefuses) {
  Library library;
  ASSERT_TRUE(library.ok()) << dlerror();
  testutil::TempDir dir;
  const std::string document = dir.File("document.pdf"), added = dir.File("added.pdf"),
                    broken = dir.File("broken.pdf");
  const Document plain{"plain", Plain(), {"P1", "P2"}};
  int checked = 0, refused = 0, on_added_merges = 0;
  // The cast matters where char is signed: a byte 0xe2 would be -30 on one side and 226 on the
  // other. A file equal to `start` does not count, since an update has to add something.
  const auto starts_with = [](const testutil::Bytes& bytes, const std::string& start) {
    return bytes.size() > start.size() &&
           std::equal(start.begin(), start.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  for (const Document& hostile : Documents()) {
    // Each way round, on the document's bytes and, where the pair allows
    // it, on the added file's.
    for (const int mode : {DOSU_BASE_DOCUMENT, DOSU_BASE_ADDED})
      for (bool hostile_first : {true, false}) {
        const Document& first = hostile_first ? hostile : plain;
        const Document& second = hostile_first ? plain : hostile;
        SCOPED_TRACE(std::string(first.name) + " + " + second.name +
                     (mode == DOSU_BASE_ADDED ? ", on the added file's bytes" : ""));
        // Written anew each round, because the merge before left its result at the document's
        // path.
        testutil::WriteFile(document, first.bytes);
        testutil::WriteFile(added, second.bytes);
        ASSERT_EQ(library.Merge(document, added, DOSU_MODE_CHANGE | mode), DOSU_OK);
        const testutil::Bytes merged = testutil::ReadFile(document);
        // Whose bytes the merged file begins with, if anyone's.
        const bool on_added =
            !starts_with(merged, first.bytes) && starts_with(merged, second.bytes);
        const std::string& base_bytes = on_added ? second.bytes : first.bytes;
        const std::size_t base_source = on_added ? 1 : 0;
        if (on_added) ++on_added_merges;
        // The document's pages come first whichever file's bytes are the base.
        const std::vector<std::string> expected = pdfmaker::Concat(first.tags, second.tags);
        // The inputs as they were, for the check.
        testutil::WriteFile(document, first.bytes);
        const Inputs inputs(document, added);
        for (const Breakage& breakage : Breakages()) {
          SCOPED_TRACE(breakage.name);
          qpdf_offset_t base = static_cast<qpdf_offset_t>(base_bytes.size());
          testutil::WriteFile(broken, merged);
          if (breakage.change) {
            QPDF pdf;
            pdf.processFile(broken.c_str());
            breakage.change(pdf);
            // qpdf may still read from `broken` while it writes, so the output goes to another
            // name and replaces the file afterwards.
            const std::string whole = broken + ".whole";
            QPDFWriter writer(pdf, whole.c_str());
            // Streams as they are stored, as DOSU writes them.
            writer.setCompressStreams(false);
            writer.setDecodeLevel(qpdf_dl_none);
            writer.write();
            std::rename(whole.c_str(), broken.c_str());
            base = 0;  // renumbered, none of the document's bytes kept
          } else {
            // Only an update begins with its base's bytes.
            if (!starts_with(merged, base_bytes)) continue;
            testutil::Bytes bytes = merged;
            breakage.damage(bytes, base_bytes.size());
            testutil::WriteFile(broken, bytes);
          }
          const hostile::Reading qpdf = hostile::Qpdf(broken);
          // Refused means either that qpdf could not read the file or that it found other pages,
          // or another order, than expected.
          const bool qpdf_refuses = !qpdf.read || qpdf.tags != expected;
          std::string why;
          const bool ours = dosu::ReadBack(broken, inputs.For(base, base_source), &why);
          ++checked;
          if (!ours) ++refused;
          if (qpdf_refuses) {
            EXPECT_FALSE(ours) << "waved through what qpdf refuses";
          }
          if (std::string(breakage.name) == "unchanged") {
            EXPECT_TRUE(ours) << why;
          }
        }
        // The merge as written, with its base's bytes kept where it kept them.
        testutil::WriteFile(broken, merged);
        const bool update = starts_with(merged, base_bytes);
        std::string why;
        EXPECT_TRUE(dosu::ReadBack(
            broken,
            inputs.For(update ? static_cast<qpdf_offset_t>(base_bytes.size()) : 0, base_source),
            &why))
            << why;
      }
  }
  // The pairs that allow it took the added file's bytes.
  EXPECT_GT(on_added_merges, 0);
  std::cout << "[ figures  ] " << checked << " merged files read back, " << refused << " refused, "
            << on_added_merges << " merges on the added file's bytes\n";
}

// The nth call the check makes to the system fails; the check refuses,
// whichever call it was.
struct CallFault {
  static int countdown;
  static bool fired;
  static bool Fail() {
    // With countdown at 3, the first two calls lower it to 2 and 1 and go through; the third
    // brings it to 0 and fails. From then on it stays at 0, so one call at most fails in a run.
    // The four functions below share the counter, which therefore counts calls of all four kinds
    // together.
    if (countdown <= 0 || --countdown > 0) return false;
    fired = true;
    errno = EIO;
    return true;
  }
  static int Open(const char* path, int flags, mode_t mode) {
    return Fail() ? -1 : dosu::posix::Default_open()(path, flags, mode);
  }
  static ssize_t Pread(int fd, void* buffer, size_t count, off_t offset) {
    return Fail() ? -1 : dosu::posix::Default_pread()(fd, buffer, count, offset);
  }
  static int Fstat(int fd, struct stat* info) {
    return Fail() ? -1 : dosu::posix::Default_fstat()(fd, info);
  }
  static int Flock(int fd, int operation) {
    return Fail() ? -1 : dosu::posix::Default_flock()(fd, operation);
  }
};
int CallFault::countdown = 0;
bool CallFault::fired = false;

TEST(ReadBackTest, EveryReadOfTheCheckFailingInTurnRefuses) {
  Library library;
  ASSERT_TRUE(library.ok()) << dlerror();
  testutil::TempDir dir;
  const std::string document = dir.File("document.pdf"), added = dir.File("added.pdf");
  pdfmaker::MakePdf(document, "S", 3, pdfmaker::Options().ObjectStreams());
  pdfmaker::MakePdf(added, "T", 2, pdfmaker::Options::EveryFeature());
  const testutil::Bytes before = testutil::ReadFile(document);
  ASSERT_EQ(library.Merge(document, added), DOSU_OK);
  const std::string merged = dir.File("merged.pdf");
  // Moved aside so that the document's old bytes can return to their path, where Inputs reads
  // them.
  std::rename(document.c_str(), merged.c_str());
  testutil::WriteFile(document, before);
  const Inputs inputs(document, added);
  const auto input = inputs.For(static_cast<qpdf_offset_t>(before.size()));
  // Without this success with no fault set, a refusal in the loop could not be put down to the
  // failed call.
  ASSERT_TRUE(dosu::ReadBack(merged, input));

  // This is the table of the check linked into this program; the library's merge above went
  // through its own.
  dosu::posix::Table& table = dosu::posix::table();
  const int runs = testutil::ForEachFaultPoint([&](int n) {
    CallFault::countdown = n;
    CallFault::fired = false;
    table.open.store(&CallFault::Open);
    table.pread.store(&CallFault::Pread);
    table.fstat.store(&CallFault::Fstat);
    table.flock.store(&CallFault::Flock);
    const bool same = dosu::ReadBack(merged, input);
    dosu::posix::RestoreDefaults();
    // Checks both directions: a run in which a call failed must refuse, and a run with no call
    // left to fail must accept.
    EXPECT_EQ(same, !CallFault::fired) << "call " << n;
    // Tells whether call n existed. With five calls, runs 1 to 5 fire and run 6 does not, which is
    // why the figure printed below is runs - 1.
    return CallFault::fired;
  });
  std::cout << "[ figures  ] " << runs - 1 << " calls of the check failed in turn\n";
  EXPECT_GT(runs, 2);
}

}  // namespace
