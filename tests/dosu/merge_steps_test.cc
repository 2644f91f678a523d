// The merge's steps on qpdf objects, with a step that fails inserted after
// each of them in turn: a failure at any point of a merge leaves every
// object the document had exactly as it was, and the document still takes
// the whole merge afterwards.
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "dosu/merge/merge.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

using pdfmaker::Options;

class FailingStep final : public dosu::MergeStep {
 public:
  explicit FailingStep(bool when_reading) : when_reading_(when_reading) {}
  void Read(dosu::Merge&) override {
    if (when_reading_) throw std::runtime_error("failed reading");
  }
  void Apply(dosu::Merge&) override { throw std::runtime_error("failed applying"); }

 private:
  bool when_reading_;
};

// Every object of pdf, as written, and the trailer.
std::map<QPDFObjGen, std::string> Objects(QPDF& pdf) {
  std::map<QPDFObjGen, std::string> objects;
  for (auto& object : pdf.getAllObjects()) objects[object.getObjGen()] = object.unparseResolved();
  objects[QPDFObjGen()] = pdf.getTrailer().unparseResolved();
  return objects;
}

std::vector<QPDFObjGen> Pages(QPDF& pdf) {
  pdf.updateAllPagesCache();  // the merge changes the tree behind qpdf's list
  std::vector<QPDFObjGen> pages;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
    pages.push_back(page.getObjectHandle().getObjGen());
  return pages;
}

TEST(MergeStepsTest, AFailureAfterAnyStepLeavesTheDocumentAsItWas) {
  testutil::TempDir dir;
  const std::string s = dir.File("s.pdf"), t = dir.File("t.pdf"), out = dir.File("out.pdf");
  const Options everything = Options::EveryFeature().FormExtras();
  pdfmaker::MakePdf(s, "S", 3, everything);
  pdfmaker::MakePdf(t, "T", 3, Options(everything).DrFont("Courier").Tagged("/H2"));

  const std::size_t steps = dosu::MergeSteps().size();
  for (std::size_t failing = 0; failing <= steps + 1; ++failing) {
    // The last round fails while reading, before anything is copied.
    const bool reading = failing == steps + 1;
    SCOPED_TRACE(reading ? "failing while reading"
                         : "failing after step " + std::to_string(failing));
    QPDF to, from;
    to.processFile(s.c_str());
    from.processFile(t.c_str());
    const auto objects = Objects(to);
    const auto pages = Pages(to);

    auto with_failure = dosu::MergeSteps();
    with_failure.insert(with_failure.begin() + static_cast<long>(reading ? steps : failing),
                        std::make_unique<FailingStep>(reading));
    auto to_raw = dosu::RawObjects::Open(s, to);
    auto from_raw = dosu::RawObjects::Open(t, from);
    auto to_pages = dosu::PagesEntry(*to_raw);
    auto from_pages = dosu::PagesEntry(*from_raw);
    const dosu::PageTree to_tree = dosu::WalkPageTree(*to_raw, &*to_pages);
    const dosu::PageTree from_tree = dosu::WalkPageTree(*from_raw, &*from_pages);
    dosu::MergeRun run(to, from, to_tree, from_tree, nullptr, std::move(with_failure));
    if (reading) {
      EXPECT_THROW(run.Read(), std::runtime_error);
    } else {
      run.Read();
      EXPECT_THROW(run.Apply(), std::runtime_error);
    }
    auto after = Objects(to);
    for (const auto& [object, text] : objects)
      EXPECT_EQ(after[object], text) << object.unparse(' ');
    EXPECT_EQ(Pages(to), pages);

    // What was undone leaves nothing in the way of the whole merge.
    dosu::MergeRun again(to, from, to_tree, from_tree, nullptr, dosu::MergeSteps());
    again.Read();
    again.Apply();
    EXPECT_EQ(Pages(to).size(), 6u);
    QPDFWriter writer(to, out.c_str());
    writer.write();
    EXPECT_EQ(pdfmaker::QpdfCheck(out), 0);
    EXPECT_EQ(pdfmaker::PageTags(out),
              pdfmaker::Concat(pdfmaker::Tags("S", 3), pdfmaker::Tags("T", 3)));
  }
}

}  // namespace
