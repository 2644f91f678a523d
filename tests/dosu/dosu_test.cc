/*
 * Runs whole merges through DOSU's C calls on PDFs generated for each test, then reads the written
 * file back with qpdf and by the tags on its pages. The order of calls is open, any number of
 * adds, then close, and it is the close that writes the document and clears the caller's handle.
 * Tests that need only the outcome go through Merge; those that look between the calls, or make
 * them fail, hold the handle themselves. Two tables of damaged files separate what must be refused
 * with a given code from what must still merge. One test swaps entries in the library's table of
 * system calls and has to restore them before it checks anything.
 */
#include "dosu/dosu.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "dosu/io/posix_calls.h"
#include "testing/held.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

using pdfmaker::Concat;
using pdfmaker::MakePdf;
using pdfmaker::Options;
using pdfmaker::PageTags;
using pdfmaker::QpdfCheck;
using pdfmaker::Tags;
using testutil::Bytes;
using testutil::ReadFile;
using testutil::TempDir;

// Opens target, adds each file in turn and closes it; the first failure.
int Merge(const std::string& target, const std::vector<std::string>& added) {
  DOSU_HANDLE doc = nullptr;
  int rc = DOSU_open(target.c_str(), 0, &doc);
  if (rc != DOSU_OK) return rc;
  for (const auto& path : added) {
    rc = DOSU_addPDF(doc, path.c_str());
    if (rc != DOSU_OK) break;
  }
  // The close runs after a failed add too: it releases the handle and writes whatever was added
  // before the failure. The add's code still wins, so an add refused with DOSU_E_NOT_PDF followed
  // by a clean close returns DOSU_E_NOT_PDF.
  int closed = DOSU_close(&doc);
  EXPECT_EQ(doc, nullptr);
  return rc != DOSU_OK ? rc : closed;
}

// gtest builds a new fixture for each test, so tests can reuse names such as t.pdf without meeting
// each other's files.
class DosuTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  TempDir dir_;
};

TEST_F(DosuTest, AppendsEveryPageInOrderAndWritesAValidFile) {
  std::string t = File("t.pdf"), s = File("s.pdf"), u = File("u.pdf");
  MakePdf(t, "T", 3);
  MakePdf(s, "S", 2, Options().ObjectStreams());
  MakePdf(u, "U", 1, Options().Links().ImageEvery(1));
  Bytes s_before = ReadFile(s);

  ASSERT_EQ(Merge(t, {s, u}), DOSU_OK);

  EXPECT_EQ(PageTags(t), Concat(Concat(Tags("T", 3), Tags("S", 2)), Tags("U", 1)));
  EXPECT_EQ(QpdfCheck(t), 0);
  // An added file is only a source: its bytes must be the same after the merge. The directory
  // listing then shows that no temporary file outlives the close.
  EXPECT_EQ(ReadFile(s), s_before);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"t.pdf", "s.pdf", "u.pdf"}));
}

TEST_F(DosuTest, OpeningAndClosingWithoutAddingLeavesTheFileAlone) {
  std::string t = File("t.pdf");
  MakePdf(t, "T", 2);
  Bytes before = ReadFile(t);
  ASSERT_EQ(Merge(t, {}), DOSU_OK);
  EXPECT_EQ(ReadFile(t), before);
}

TEST_F(DosuTest, KeepsTheOpenDocumentsOutlineAndForm) {
  std::string t = File("t.pdf"), s = File("s.pdf");
  MakePdf(t, "T", 2, Options().Form().Outline());
  // Both files name their field alike, so the merge has to rename one to keep two separate fields.
  MakePdf(s, "S", 2, Options().Form().Links());  // same field name

  ASSERT_EQ(Merge(t, {s}), DOSU_OK);
  ASSERT_EQ(QpdfCheck(t), 0);

  QPDF merged;
  merged.processFile(t.c_str());
  auto pages = QPDFPageDocumentHelper(merged).getAllPages();
  ASSERT_EQ(pages.size(), 4u);

  QPDFOutlineDocumentHelper outline(merged);
  auto top = outline.getTopLevelOutlines();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].getTitle(), "Start");
  // Comparing object numbers shows that the outline entry leads to the page object that is first
  // in the page tree, not to a copy of it.
  EXPECT_EQ(top[0].getDestPage().getObjGen(), pages[0].getObjectHandle().getObjGen());

  // Both fields are in the form: the added one, renamed, with its widget on
  // the first added page and its appearance.
  QPDFAcroFormDocumentHelper form(merged);
  auto fields = form.getFormFields();
  ASSERT_EQ(fields.size(), 2u);
  auto widgets = form.getWidgetAnnotationsForPage(pages[2]);
  ASSERT_EQ(widgets.size(), 1u);
  auto field = form.getFieldForAnnotation(widgets[0]);
  EXPECT_EQ(field.getValueAsString(), "S field");
  // Only the added field may change its name; the document's own is still "name", as checked
  // below.
  EXPECT_NE(field.getFullyQualifiedName(), "name");
  EXPECT_TRUE(widgets[0].getAppearanceStream("/N").isStream());
  EXPECT_EQ(form.getWidgetAnnotationsForPage(pages[0]).size(), 1u);
  EXPECT_EQ(form.getFieldForAnnotation(form.getWidgetAnnotationsForPage(pages[0])[0])
                .getFullyQualifiedName(),
            "name");

  // The links on the added pages came along.
  for (int i : {2, 3}) {
    // Indexes 2 and 3 are the added pages, after the document's two.
    auto links = pages[i].getAnnotations("/Link");
    ASSERT_EQ(links.size(), 1u) << i;
    EXPECT_EQ(links[0].getObjectHandle().getKey("/A").getKey("/URI").getStringValue(),
              "https://example.invalid/");
  }
}

TEST_F(DosuTest, PassesStreamDataThroughUnchanged) {
  std::string t = File("t.pdf"), s = File("s.pdf");
  MakePdf(t, "T", 1);
  MakePdf(s, "S", 2, Options().ImageEvery(2).TextLines(20));
  ASSERT_EQ(Merge(t, {s}), DOSU_OK);

  QPDF source, merged;
  source.processFile(s.c_str());
  merged.processFile(t.c_str());
  auto from = QPDFPageDocumentHelper(source).getAllPages();
  auto to = QPDFPageDocumentHelper(merged).getAllPages();
  ASSERT_EQ(to.size(), 3u);
  for (int i : {0, 1}) {
    // Raw data is the stream as stored, before any filter is undone, so recompressing it would
    // show here even if the decoded content were equal.
    auto raw_from = from[i].getObjectHandle().getKey("/Contents").getRawStreamData();
    auto raw_to = to[i + 1].getObjectHandle().getKey("/Contents").getRawStreamData();
    // The sizes have to match before memcmp, which reads that many bytes from both buffers.
    ASSERT_EQ(raw_to->getSize(), raw_from->getSize());
    EXPECT_EQ(0, memcmp(raw_to->getBuffer(), raw_from->getBuffer(), raw_from->getSize()));
  }
  // The document has one page, so the source's second page, from[1], is the result's third, to[2].
  auto image_from = from[1].getImages().at("/Im1");
  auto image_to = to[2].getImages().at("/Im1");
  EXPECT_EQ(image_to.getDict().getKey("/Filter").unparse(), "/FlateDecode");
  EXPECT_EQ(image_to.getRawStreamData()->getSize(), image_from.getRawStreamData()->getSize());
}

// Broken files: what DOSU_open and DOSU_addPDF make of each.
struct BadFile {
  const char* name;
  // Receives the path of an intact PDF to derive the damage from, and the path to write the broken
  // file to. The "missing" case writes nothing.
  std::function<void(const std::string& good, const std::string& path)> make;
  // The code expected from DOSU_open and from DOSU_addPDF alike.
  int code;
};

// The first n bytes; n must not exceed the size, as nothing here checks it.
Bytes Head(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// Changes the first occurrence only. Text of another length moves all the bytes after it, so the
// file's recorded offsets no longer fit. The ASSERT returns from this helper alone: the test is
// marked failed, but its caller carries on with unchanged bytes.
void Replace(Bytes& bytes, const std::string& from, const std::string& to) {
  std::string text(bytes.begin(), bytes.end());
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  bytes.assign(text.begin(), text.end());
}

const BadFile kBadFiles[] = {
    {"empty", [](auto&, auto& p) { testutil::WriteFile(p, std::string()); }, DOSU_E_NOT_PDF},
    {"text", [](auto&, auto& p) { testutil::WriteFile(p, std::string("hello, world\n")); },
     DOSU_E_NOT_PDF},
    {"header only", [](auto&, auto& p) { testutil::WriteFile(p, std::string("%PDF-1.7\n")); },
     DOSU_E_DAMAGED},
    {"truncated",
     [](auto& g, auto& p) {
       // Keeping the first third cuts off the end of the file, where a reader looks for startxref.
       Bytes b = ReadFile(g);
       testutil::WriteFile(p, Head(b, b.size() / 3));
     },
     DOSU_E_DAMAGED},
    {"no page tree",
     [](auto& g, auto& p) {
       Bytes b = ReadFile(g);
       std::string text(b.begin(), b.end());
       text = std::regex_replace(text, std::regex("/Pages [0-9]+ 0 R"), "/Pages 999 0 R",
                                 std::regex_constants::format_first_only);
       b.assign(text.begin(), text.end());
       testutil::WriteFile(p, b);
     },
     DOSU_E_DAMAGED},
    {"user password",
     [](auto&, auto& p) { MakePdf(p, "E", 2, Options().Encrypt("secret", "owner")); },
     DOSU_E_ENCRYPTED},
    {"missing", [](auto&, auto&) {}, DOSU_E_OPEN},
};

TEST_F(DosuTest, TurnsBrokenFilesAwayAndLeavesTheDocumentAsItWas) {
  std::string good = File("good.pdf"), t = File("t.pdf"), s = File("s.pdf");
  MakePdf(good, "G", 3);
  MakePdf(s, "S", 2);
  for (const auto& bad : kBadFiles) {
    SCOPED_TRACE(bad.name);
    std::string path = File("bad.pdf");
    // Clears the previous case's file; otherwise "missing", which writes none, would find it
    // there.
    std::filesystem::remove(path);
    bad.make(good, path);

    // A non-null start value, so that the null check below proves that a failed open sets the
    // handle itself.
    DOSU_HANDLE doc = reinterpret_cast<DOSU_HANDLE>(1);
    EXPECT_EQ(DOSU_open(path.c_str(), 0, &doc), bad.code);
    EXPECT_EQ(doc, nullptr);

    // Added after a good file: the good file's pages stay, the bad one's
    // add is undone, and the target is written with what succeeded.
    MakePdf(t, "T", 2);
    ASSERT_EQ(DOSU_open(t.c_str(), 0, &doc), DOSU_OK);
    EXPECT_EQ(DOSU_addPDF(doc, s.c_str()), DOSU_OK);
    EXPECT_EQ(DOSU_addPDF(doc, path.c_str()), bad.code);
    EXPECT_EQ(DOSU_close(&doc), DOSU_OK);
    EXPECT_EQ(PageTags(t), Concat(Tags("T", 2), Tags("S", 2)));

    // Added alone: the target is not even rewritten.
    Bytes before = ReadFile(t);
    // With nothing added successfully, the close has nothing to write, and Merge returns the add's
    // code.
    EXPECT_EQ(Merge(t, {path}), bad.code);
    EXPECT_EQ(ReadFile(t), before);
  }
  // bad.pdf is absent because "missing" is the table's last case and its file was removed at the
  // start of that round. A case added after it would have to change this list.
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"good.pdf", "t.pdf", "s.pdf"}));
}

TEST_F(DosuTest, RepairsWhatCanBeRepaired) {
  std::string t = File("t.pdf"), s = File("s.pdf");
  MakePdf(t, "T", 1);
  MakePdf(s, "S", 3);
  // Every offset in the cross-reference table is wrong; the objects are all
  // there to be found.
  Bytes b = ReadFile(s);
  Replace(b, "0000000015 00000 n", "0000000001 00000 n");
  // Puts a digit in front of the recorded offset: 1234 would read as 11234, which no longer leads
  // to the table.
  Replace(b, "startxref\n", "startxref\n1");
  testutil::WriteFile(s, b);

  ASSERT_EQ(Merge(t, {s}), DOSU_OK);
  EXPECT_EQ(PageTags(t), Concat(Tags("T", 1), Tags("S", 3)));
  EXPECT_EQ(QpdfCheck(t), 0);
}

// Damage that qpdf's own merge gets past, made from a good file.
struct RepairableFile {
  const char* name;
  Options options;
  // Edits the file's bytes in place. Some edits keep the length, as "256 " to "null" does; others
  // shift what follows, by 9 bytes for the ten-digit /Count and by 1500 for the bytes put before
  // the header.
  std::function<void(Bytes&)> damage;
};

// Swaps the /ID array of two hex strings for the integer 5. The replacement text is 5 characters,
// so a match of 75 gets 70 spaces and the length stays 75.
void ReplaceId(Bytes& bytes) {
  std::string text(bytes.begin(), bytes.end());
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(text, match, std::regex(R"(/ID \[ ?<[0-9a-f]+> ?<[0-9a-f]+> ?\])")));
  // An integer in its place, padded so that no offset moves.
  text.replace(match.position(0), match.length(0), "/ID 5" + std::string(match.length(0) - 5, ' '));
  bytes.assign(text.begin(), text.end());
}

const RepairableFile kRepairableFiles[] = {
    {"a trailer /ID that is an integer", Options(), ReplaceId},
    {"an encrypted file's /ID an integer", Options().Encrypt("", "owner"), ReplaceId},
    {"an encrypted file's key /Length null", Options().Encrypt("", "owner"),
     [](Bytes& b) { Replace(b, "/Length 256 /O", "/Length null/O"); }},
    {"a wrong page /Count", Options(), [](Bytes& b) { Replace(b, "/Count 3 ", "/Count 7 "); }},
    {"a page /Count beyond 32 bits", Options(),
     [](Bytes& b) { Replace(b, "/Count 3 ", "/Count 9999999999 "); }},
    {"the header past byte 1024", Options(), [](Bytes& b) { b.insert(b.begin(), 1500, 'x'); }},
};

TEST_F(DosuTest, MergesFilesWithDamageQpdfGetsPastEitherWay) {
  std::string t = File("t.pdf"), s = File("s.pdf"), damaged = File("damaged.pdf");
  for (const auto& file : kRepairableFiles) {
    SCOPED_TRACE(file.name);
    MakePdf(damaged, "D", 3, file.options);
    Bytes bytes = ReadFile(damaged);
    file.damage(bytes);
    testutil::WriteFile(damaged, bytes);

    // As the document, which is written back.
    MakePdf(s, "S", 2);
    // Overwriting is needed from the second round on, when t.pdf is left from the round before.
    std::filesystem::copy_file(damaged, t, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Merge(t, {s}), DOSU_OK);
    EXPECT_EQ(PageTags(t), Concat(Tags("D", 3), Tags("S", 2)));
    EXPECT_EQ(QpdfCheck(t), 0);
    // qpdf's own count has to be 3 + 2, also in the cases where the damaged file claimed 7 or
    // 9999999999 pages.
    EXPECT_EQ(pdfmaker::QpdfPages(t), 5);

    // As the file added.
    MakePdf(t, "T", 2);
    EXPECT_EQ(Merge(t, {damaged}), DOSU_OK);
    EXPECT_EQ(PageTags(t), Concat(Tags("T", 2), Tags("D", 3)));
    EXPECT_EQ(QpdfCheck(t), 0);
  }
}

TEST_F(DosuTest, OpensFilesWithOnlyAnOwnerPassword) {
  std::string t = File("t.pdf"), s = File("s.pdf");
  // The empty first argument is the user password. A file with a real one, "secret" in kBadFiles,
  // is refused with DOSU_E_ENCRYPTED instead.
  MakePdf(t, "T", 1, Options().Encrypt("", "owner"));
  MakePdf(s, "S", 1, Options().Encrypt("", "other"));
  // An empty user password counts as none.
  ASSERT_EQ(Merge(t, {s}), DOSU_OK);
  EXPECT_EQ(PageTags(t), Concat(Tags("T", 1), Tags("S", 1)));
}

TEST_F(DosuTest, RejectsBadArgumentsAndHandles) {
  std::string t = File("t.pdf");
  MakePdf(t, "T", 1);
  DOSU_HANDLE doc = reinterpret_cast<DOSU_HANDLE>(1);
  EXPECT_EQ(DOSU_open(t.c_str(), 1, &doc), DOSU_E_MODE);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(DOSU_open(t.c_str(), -1, &doc), DOSU_E_MODE);
  EXPECT_EQ(DOSU_open(nullptr, 0, &doc), DOSU_E_ARGUMENT);
  EXPECT_EQ(DOSU_open("", 0, &doc), DOSU_E_ARGUMENT);
  EXPECT_EQ(DOSU_open(t.c_str(), 0, nullptr), DOSU_E_ARGUMENT);
  EXPECT_EQ(DOSU_open(dir_.path().c_str(), 0, &doc), DOSU_E_OPEN);
  EXPECT_EQ(doc, nullptr);

  EXPECT_EQ(DOSU_addPDF(nullptr, t.c_str()), DOSU_E_HANDLE);
  // The pointer is valid but the handle it points to is null, hence DOSU_E_HANDLE; a null pointer,
  // on the next line, is DOSU_E_ARGUMENT.
  EXPECT_EQ(DOSU_close(&doc), DOSU_E_HANDLE);
  EXPECT_EQ(DOSU_close(nullptr), DOSU_E_ARGUMENT);

  ASSERT_EQ(DOSU_open(t.c_str(), 0, &doc), DOSU_OK);
  EXPECT_EQ(DOSU_addPDF(doc, nullptr), DOSU_E_ARGUMENT);
  EXPECT_EQ(DOSU_addPDF(doc, dir_.path().c_str()), DOSU_E_OPEN);
  // Refused adds leave the handle usable, and closing it with nothing added succeeds. That close
  // nulls doc, so the second one finds no handle.
  EXPECT_EQ(DOSU_close(&doc), DOSU_OK);
  EXPECT_EQ(DOSU_close(&doc), DOSU_E_HANDLE);
}

TEST_F(DosuTest, CloseReleasesEveryInputAndKeepsPermissions) {
  std::string t = File("t.pdf"), s = File("s.pdf"), u = File("u.pdf");
  MakePdf(t, "T", 1);
  MakePdf(s, "S", 1);
  MakePdf(u, "U", 1);
  // Differs from the 0600 that mkostemp gives a new file and from the common 0644, so the mode can
  // only match if it was carried over.
  ASSERT_EQ(chmod(t.c_str(), 0640), 0);

  // The document and the two added files are held open until the close.
  const testutil::Held before = testutil::HeldNow();
  DOSU_HANDLE doc = nullptr;
  ASSERT_EQ(DOSU_open(t.c_str(), DOSU_MODE_CHANGE, &doc), DOSU_OK);
  ASSERT_EQ(DOSU_addPDF(doc, s.c_str()), DOSU_OK);
  ASSERT_EQ(DOSU_addPDF(doc, u.c_str()), DOSU_OK);
  EXPECT_EQ(testutil::HeldNow().fds, before.fds + 3);
  ASSERT_EQ(DOSU_close(&doc), DOSU_OK);
  EXPECT_EQ(testutil::HeldNow().fds, before.fds);

  struct stat info;
  ASSERT_EQ(stat(t.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(PageTags(t), Concat(Concat(Tags("T", 1), Tags("S", 1)), Tags("U", 1)));
}

TEST_F(DosuTest, WritesThroughALinkToTheFileItNames) {
  std::string t = File("t.pdf"), link = File("link.pdf"), s = File("s.pdf");
  MakePdf(t, "T", 1);
  MakePdf(s, "S", 1);
  std::filesystem::create_symlink(t, link);
  ASSERT_EQ(Merge(link, {s}), DOSU_OK);
  // Renaming a new file onto the link's own path would have replaced the link with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(PageTags(t), Concat(Tags("T", 1), Tags("S", 1)));
}

TEST_F(DosuTest, AFailedWriteLeavesTheFileAsItWas) {
  std::string t = File("t.pdf"), s = File("s.pdf");
  MakePdf(t, "T", 2);
  MakePdf(s, "S", 200, Options().TextLines(40).ImageEvery(1));
  Bytes before = ReadFile(t);

  DOSU_HANDLE doc = nullptr;
  ASSERT_EQ(DOSU_open(t.c_str(), 0, &doc), DOSU_OK);
  ASSERT_EQ(DOSU_addPDF(doc, s.c_str()), DOSU_OK);
  // The disk is full: each write to the new file, and each copy into it,
  // stops short of its end.
  dosu::posix::Table& table = dosu::posix::table();
  // Writes half of what is asked and fails on a single byte. A caller that retries with the rest
  // of 8 bytes gets 4, 2 and 1 written, then ENOSPC for the last one. Short writes and the final
  // error are thus both met.
  table.write.store([](int fd, const void* buffer, size_t count) -> ssize_t {
    if (count < 2) {
      errno = ENOSPC;
      return -1;
    }
    return dosu::posix::Default_write()(fd, buffer, count / 2);
  });
  // Copies made inside the kernel bypass write, so they have to fail separately.
  table.copy_file_range.store([](int, loff_t*, int, loff_t*, size_t, unsigned) -> ssize_t {
    errno = ENOSPC;
    return -1;
  });
  const int closed = DOSU_close(&doc);
  // Restored before any check, so that neither the checks nor later tests run on the failing
  // calls. The ASSERTs that could leave the test early all come before the swap.
  dosu::posix::RestoreDefaults();
  EXPECT_EQ(closed, DOSU_E_WRITE);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(ReadFile(t), before);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"t.pdf", "s.pdf"}));
}

TEST_F(DosuTest, SeparateHandlesWorkOnSeparateThreads) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates. The -1 marks a merge that stored no result.
  std::vector<int> results(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    std::string t = File("t" + std::to_string(i) + ".pdf");
    std::string s = File("s" + std::to_string(i) + ".pdf");
    MakePdf(t, "T", 2 + i);
    MakePdf(s, "S", 1 + i, Options().Form());
  }
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, i, &results] {
      std::string t = File("t" + std::to_string(i) + ".pdf");
      std::string s = File("s" + std::to_string(i) + ".pdf");
      // Adds the same file twice through one handle, form included: thread 0 ends with 2 + 1 + 1 =
      // 4 pages.
      results[i] = Merge(t, {s, s});
    });
  }
  // The results are read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(results[i], DOSU_OK) << i;
    auto s = Tags("S", 1 + i);
    EXPECT_EQ(PageTags(File("t" + std::to_string(i) + ".pdf")),
              Concat(Concat(Tags("T", 2 + i), s), s));
  }
}

}  // namespace
