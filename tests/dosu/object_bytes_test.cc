// The copy of an object from its file's bytes with its references
// renumbered: read back with qpdf's parser, it must be the object qpdf read
// from the file, each reference to n standing for n + 100; and where the
// bytes do not say what qpdf holds, there must be no copy.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "dosu/open/raw_objects.h"
#include "dosu/write/object_bytes.h"
#include "testing/test_util.h"

namespace {

constexpr int kShift = 100;
constexpr int kMissing = 99;  // referred to, but not in the file

// Stream data that looks like references and like the end of the stream.
const std::string kData = "BT /F1 12 Tf (3 0 R) Tj ET 1 0 R\nendstream R obj\n";

// The file's objects, numbered from 1. Strings, comments and stream data
// that look like references, names with "#" escapes, nested dictionaries,
// an indirect /Length, whitespace of every kind.
const std::vector<std::string>& Objects() {
  static const std::vector<std::string> kObjects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one object, wrapped
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R\r\n"
      "   /Resources << /Font << /F1 5 0 R >> >> /Annots [ 6 0 R ] >>",
      // A stream: its length indirect, its dictionary with a comment and a
      // deep reference, its data full of what looks like references.
      "<< /Length 7 0 R % not 9 0 R, a comment\n"
      " /DecodeParms << /Deep << /In [ 5 0 R (a\\) 1 0 R) ] >> >> /N#20ame 1 >>\n"
      "stream\n" +
          kData + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<</Type/Annot/Subtype/Link/Rect[0 0 10 10]/Contents(see 1 0 R \\(not a reference\\))"
      "/NM<31203020520a>/A<</S/URI/URI(x)>>/Gone 99 0 R % 3 0 R, a comment\n"
      "/Names[/A#23B/C#20D]/Border[0 0 0]>>",
      std::to_string(kData.size()),
      "[ 1 0 R 2 0 R 3 0 R 0.50 -0 +5 true false null [ [ 5 0 R ] ] 1 0 2 0 R ]",
      "(a string: 1 0 R)",
      "<< /Same 1 /Same 1 >>",
      // A stream whose dictionary says more than its data holds: qpdf finds
      // the end of the data elsewhere.
      "<< /Length 1000 >>\nstream\nshort\nendstream",
  };
  return kObjects;
}

class ObjectBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text = "%PDF-1.7\n";
    for (std::size_t i = 0; i < Objects().size(); ++i) {
      offsets_.push_back(static_cast<qpdf_offset_t>(text.size()));
      text += std::to_string(i + 1) + " 0 obj\n" + Objects()[i] + "\nendobj\n";
    }
    const std::size_t xref = text.size();
    text += "xref\n0 " + std::to_string(Objects().size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (qpdf_offset_t offset : offsets_) {
      std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offset));
      text += entry;
    }
    text += "trailer\n<< /Size " + std::to_string(Objects().size() + 1) +
            " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    path_ = dir_.File("objects.pdf");
    testutil::WriteFile(path_, text);
    pdf_.setSuppressWarnings(true);
    pdf_.processFile(path_.c_str());
    raw_ = dosu::RawObjects::Open(path_, pdf_);
    ASSERT_TRUE(raw_);
    bytes_ = std::make_unique<dosu::ObjectBytes>(
        *raw_, [this](QPDFObjGen original, const QPDFObjectHandle& now) {
          return Reference(original, now);
        });
  }

  // Each object n of the file becomes n + 100; the missing one is left out.
  std::optional<std::string> Reference(QPDFObjGen original, const QPDFObjectHandle& now) {
    if (refused_ == original.getObj()) return std::nullopt;
    if (!now.isIndirect() || now.getObjGen() != original) return std::nullopt;
    if (original.getObj() == kMissing) return "null";
    return std::to_string(original.getObj() + kShift) + " 0 R";
  }

  QPDFObjectHandle Object(int number) { return pdf_.getObject(number, 0); }

  std::optional<dosu::ObjectBytes::Copy> Take(int number) {
    return bytes_->Take(QPDFObjGen(number, 0), Object(number));
  }

  // Whether `copy`, parsed by qpdf, is the value `original` with its
  // references shifted.
  static void ExpectShifted(QPDFObjectHandle original, QPDFObjectHandle copy, bool top = true) {
    if (!top && original.isIndirect()) {
      if (original.getObjGen().getObj() == kMissing) {
        EXPECT_TRUE(copy.isNull() && !copy.isIndirect());
        return;
      }
      ASSERT_TRUE(copy.isIndirect()) << copy.unparse();
      EXPECT_EQ(copy.getObjGen(), QPDFObjGen(original.getObjGen().getObj() + kShift, 0));
      return;
    }
    ASSERT_EQ(original.getTypeCode(), copy.getTypeCode()) << copy.unparse();
    if (original.isArray()) {
      ASSERT_EQ(original.getArrayNItems(), copy.getArrayNItems());
      for (int i = 0; i < original.getArrayNItems(); ++i)
        ExpectShifted(original.getArrayItem(i), copy.getArrayItem(i), false);
    } else if (original.isDictionary()) {
      ASSERT_EQ(original.getKeys(), copy.getKeys());
      for (const auto& key : original.getKeys())
        ExpectShifted(original.getKey(key), copy.getKey(key), false);
    } else {
      EXPECT_EQ(original.unparseResolved(), copy.unparseResolved());
    }
  }

  testutil::TempDir dir_;
  std::string path_;
  std::vector<qpdf_offset_t> offsets_;
  QPDF pdf_;
  QPDF parsed_;  // the context the copies are parsed in
  std::unique_ptr<dosu::RawObjects> raw_;
  std::unique_ptr<dosu::ObjectBytes> bytes_;
  int refused_ = 0;
};

TEST_F(ObjectBytesTest, CopiesReadBackAsTheObjectsWithTheirReferencesRenumbered) {
  // The objects the copies refer to, so that qpdf reads no reference as
  // null.
  parsed_.emptyPDF();
  for (int number = 1; number <= 20; ++number)
    parsed_.replaceObject(QPDFObjGen(number + kShift, 0), QPDFObjectHandle::newInteger(0));
  for (int number : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    SCOPED_TRACE("object " + std::to_string(number));
    QPDFObjectHandle original = Object(number);
    auto copy = Take(number);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->stream, original.isStream());
    QPDFObjectHandle read_back = QPDFObjectHandle::parse(&parsed_, copy->text);
    ExpectShifted(original.isStream() ? original.getDict() : original, read_back);
  }
}

TEST_F(ObjectBytesTest, StringsCommentsNamesAndStreamDataStayAsTheyStand) {
  auto annotation = Take(6);
  ASSERT_TRUE(annotation);
  for (const char* kept : {"(see 1 0 R \\(not a reference\\))", "<31203020520a>",
                           "% 3 0 R, a comment\n", "/Names[/A#23B/C#20D]", "/Gone null"})
    EXPECT_NE(annotation->text.find(kept), std::string::npos) << kept << " in " << annotation->text;
  auto string = Take(9);
  ASSERT_TRUE(string);
  EXPECT_EQ(string->text, "(a string: 1 0 R)");
  auto array = Take(8);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->text,
            "[ 101 0 R 102 0 R 103 0 R 0.50 -0 +5 true false null [ [ 105 0 R ] ] 1 0 102 0 R ]");

  // The stream: its dictionary renumbered, a reference to its length
  // included; its data where qpdf reads it, none of it renumbered.
  auto stream = Take(4);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->stream);
  EXPECT_EQ(stream->text,
            "<< /Length 107 0 R % not 9 0 R, a comment\n"
            " /DecodeParms << /Deep << /In [ 105 0 R (a\\) 1 0 R) ] >> >> /N#20ame 1 >>");
  Pl_Buffer data("data");
  bytes_->Data(stream->data, stream->length, data);
  data.finish();
  std::unique_ptr<Buffer> copied(data.getBuffer());
  std::shared_ptr<Buffer> raw = Object(4).getRawStreamData();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copied->getBuffer()), copied->getSize()),
            std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
  EXPECT_EQ(copied->getSize(), kData.size());
}

TEST_F(ObjectBytesTest, NoCopyWhereTheBytesDoNotSayWhatQpdfHolds) {
  // A key given twice counts once, though the keys qpdf holds now are as
  // many.
  Object(10).replaceKey("/Other", QPDFObjectHandle::newInteger(1));
  EXPECT_FALSE(Take(10));
  // A stream whose length is wrong: qpdf read its data up to "endstream".
  Object(11).getTypeCode();
  EXPECT_FALSE(Take(11));
  // An object changed since it was read: a value, a key more, a key less,
  // a reference turned direct.
  Object(6).replaceKey("/Border", QPDFObjectHandle::parse("[ 0 0 1 ]"));
  EXPECT_FALSE(Take(6));
  Object(5).replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
  EXPECT_FALSE(Take(5));
  Object(1).removeKey("/Type");
  EXPECT_FALSE(Take(1));
  Object(2).replaceKey("/Kids", QPDFObjectHandle::parse("[ << /Type /Page >> ]"));
  EXPECT_FALSE(Take(2));
  // A reference that the merge made something else of.
  refused_ = 5;
  EXPECT_FALSE(Take(3));
  // Another generation than the file's, or another object's value.
  EXPECT_FALSE(bytes_->Take(QPDFObjGen(7, 1), Object(7)));
  EXPECT_FALSE(bytes_->Take(QPDFObjGen(7, 0), Object(8)));
}

}  // namespace
