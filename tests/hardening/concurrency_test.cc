// All three operations at once on threads, through one shared instance and
// through instances of their own, on distinct files: every file is the one
// a serial run makes, and nothing is left held.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/dib_builder.h"
#include "testing/held.h"
#include "testing/images/decode_jpeg.h"
#include "testing/images/image_files.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using testutil::Bytes;
using testutil::ReadFile;

constexpr int kJobsPerOperation = 6;

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::WriteFile(image_, imagefiles::MakeBMP24(imagefiles::Pattern(64, 48)));
    pdfmaker::MakePdf(source_pdf_, "S", 2);
  }

  std::string Name(const std::string& run, const char* kind, int i, const char* ext) const {
    return dir_.File(run + "-" + kind + std::to_string(i) + ext);
  }

  // Job i of each operation, writing files named after `run`. A fresh block
  // and a fresh target are made inside the job, as a host would.
  void SaveBmp(CFileExporter& exporter, const std::string& run, int i) {
    std::string path = Name(run, "bmp", i, ".bmp");
    // Every other job is scaled.
    const int box = i % 2 ? 30 + i : 0;
    exporter.SaveBMP(&path[0], box, box, testdib::MakeDib(40 + i, 30 + i), 96 * i, 0);
  }
  long EncodeJpeg(CFileExporter& exporter, const std::string& run, int i) {
    std::string dest = Name(run, "jpg", i, ".jpg");
    return exporter.EncodeJPEG_Main(&image_[0], &dest[0], 70 + i, 72 * i, 0, 0);
  }
  int AddPdf(CFileExporter& exporter, const std::string& run, int i) {
    std::string target = Name(run, "pdf", i, ".pdf");
    pdfmaker::MakePdf(target, "T", 1 + i);
    return exporter.AddPDF(&source_pdf_[0], &target[0]);
  }

  testutil::TempDir dir_;
  std::string image_ = dir_.File("image.bmp");
  std::string source_pdf_ = dir_.File("source.pdf");
};

TEST_F(ConcurrencyTest, AllThreeOperationsOnThreadsMatchSerialRuns) {
  CFileExporter serial;
  for (int i = 0; i < kJobsPerOperation; ++i) {
    SaveBmp(serial, "serial", i);
    ASSERT_EQ(EncodeJpeg(serial, "serial", i), 0) << i;
    ASSERT_EQ(AddPdf(serial, "serial", i), 0) << i;
  }

  const testutil::Held before = testutil::HeldNow();
  CFileExporter shared;
  std::vector<long> jpeg_results(kJobsPerOperation, -100);
  std::vector<int> pdf_results(kJobsPerOperation, -100);
  std::vector<std::thread> threads;
  for (int i = 0; i < kJobsPerOperation; ++i) {
    // Even jobs share one instance; odd jobs bring their own.
    threads.emplace_back([&, i] {
      CFileExporter own;
      SaveBmp(i % 2 ? own : shared, "parallel", i);
    });
    threads.emplace_back([&, i] {
      CFileExporter own;
      jpeg_results[i] = EncodeJpeg(i % 2 ? own : shared, "parallel", i);
    });
    threads.emplace_back([&, i] {
      CFileExporter own;
      pdf_results[i] = AddPdf(i % 2 ? own : shared, "parallel", i);
    });
  }
  for (auto& thread : threads) thread.join();
  const testutil::Held after = testutil::HeldNow();
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.handles, before.handles);
  EXPECT_EQ(after.fds, before.fds);

  std::set<std::string> expected{"image.bmp", "source.pdf"};
  for (int i = 0; i < kJobsPerOperation; ++i) {
    SCOPED_TRACE("job " + std::to_string(i));
    const Bytes bmp = ReadFile(Name("serial", "bmp", i, ".bmp"));
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(ReadFile(Name("parallel", "bmp", i, ".bmp")), bmp);

    EXPECT_EQ(jpeg_results[i], 0);
    const Bytes jpeg = ReadFile(Name("serial", "jpg", i, ".jpg"));
    EXPECT_TRUE(testutil::DecodeJpeg(jpeg).complete);
    EXPECT_EQ(ReadFile(Name("parallel", "jpg", i, ".jpg")), jpeg);

    EXPECT_EQ(pdf_results[i], 0);
    const std::string pdf = Name("parallel", "pdf", i, ".pdf");
    EXPECT_EQ(pdfmaker::PageTags(pdf), pdfmaker::PageTags(Name("serial", "pdf", i, ".pdf")));
    EXPECT_EQ(pdfmaker::QpdfCheck(pdf), 0);
    EXPECT_EQ(pdfmaker::QpdfPages(pdf), 2 + 1 + i);
    for (const char* run : {"serial", "parallel"}) {
      for (auto [kind, ext] : {std::pair{"bmp", ".bmp"}, {"jpg", ".jpg"}, {"pdf", ".pdf"}})
        expected.insert(run + std::string("-") + kind + std::to_string(i) + ext);
    }
  }
  // No temporary file of any of the three is left.
  EXPECT_EQ(dir_.List(), expected);
}

}  // namespace
