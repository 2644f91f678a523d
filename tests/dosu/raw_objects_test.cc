// DOSU's raw reader against qpdf's reading of the same files: the same
// tokens, the same cross-reference data read from the chain, the same value
// of every object, the same stream data as stored.
#include "dosu/open/raw_objects.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

namespace {

using dosu::RawLexer;
using dosu::RawToken;
using dosu::RawValue;

// Together with the overload for qpdf's token types, this maps both readers' kinds to one set of
// words, so that token lists can be compared as strings. Literal and hex strings share a word
// because qpdf has a single type for them.
std::string Kind(RawToken::Kind kind) {
  switch (kind) {
    case RawToken::kInteger:
      return "integer";
    case RawToken::kReal:
      return "real";
    case RawToken::kName:
      return "name";
    case RawToken::kString:
    case RawToken::kHexString:
      return "string";
    case RawToken::kKeyword:
      return "word";
    case RawToken::kArrayOpen:
      return "[";
    case RawToken::kArrayClose:
      return "]";
    case RawToken::kDictOpen:
      return "<<";
    case RawToken::kDictClose:
      return ">>";
    case RawToken::kBraceOpen:
      return "{";
    case RawToken::kBraceClose:
      return "}";
    case RawToken::kBad:
      return "bad";
    case RawToken::kEnd:
      return "end";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler
  // that warns of unhandled enumerators will point here when a kind is added.
  return "?";
}

std::string Kind(QPDFTokenizer::token_type_e type) {
  switch (type) {
    case QPDFTokenizer::tt_integer:
      return "integer";
    case QPDFTokenizer::tt_real:
      return "real";
    case QPDFTokenizer::tt_name:
      return "name";
    case QPDFTokenizer::tt_string:
      return "string";
    // qpdf tells true, false and null apart from other words, while the raw lexer reports
    // keywords, so the three are folded together.
    case QPDFTokenizer::tt_word:
    case QPDFTokenizer::tt_bool:
    case QPDFTokenizer::tt_null:
      return "word";
    case QPDFTokenizer::tt_array_open:
      return "[";
    case QPDFTokenizer::tt_array_close:
      return "]";
    case QPDFTokenizer::tt_dict_open:
      return "<<";
    case QPDFTokenizer::tt_dict_close:
      return ">>";
    case QPDFTokenizer::tt_brace_open:
      return "{";
    case QPDFTokenizer::tt_brace_close:
      return "}";
    case QPDFTokenizer::tt_bad:
      return "bad";
    case QPDFTokenizer::tt_eof:
      return "end";
    // No raw token maps to "other", so a qpdf token of an unexpected type shows up as a
    // difference.
    default:
      return "other";
  }
}

// Each token as "kind:value", values decoded as qpdf gives them.
std::vector<std::string> OurTokens(const std::string& text) {
  RawLexer lexer(text);
  std::vector<std::string> tokens;
  for (;;) {
    const RawToken token = lexer.Next();
    if (token.kind == RawToken::kEnd) break;
    // Text gives the token as written; names and strings are decoded below, because qpdf's
    // getValue returns them decoded.
    std::string value(lexer.Text(token));
    if (token.kind == RawToken::kName) value = RawLexer::Name(value);
    if (token.kind == RawToken::kString || token.kind == RawToken::kHexString)
      value = RawLexer::String(token, value);
    // Where a token is bad, the comparison is about both readers stopping at the same place, not
    // about the text each had gathered by then. QpdfTokens clears its value for the same reason.
    if (token.kind == RawToken::kBad) value.clear();
    tokens.push_back(Kind(token.kind) + ":" + value);
    if (token.kind == RawToken::kBad) break;
  }
  return tokens;
}

std::vector<std::string> QpdfTokens(const std::string& text) {
  auto input = std::make_shared<BufferInputSource>("tokens", text);
  QPDFTokenizer tokenizer;
  std::vector<std::string> tokens;
  for (;;) {
    // The last argument allows bad tokens: they are returned as tt_bad instead of thrown as an
    // exception.
    auto token = tokenizer.readToken(input, "tokens", true);
    // The tokenizer was not told to allow the end of input, so a plain end arrives as a bad token
    // with this message. It counts as the end here; other bad tokens are kept in the list.
    if (token.getType() == QPDFTokenizer::tt_eof ||
        (token.getType() == QPDFTokenizer::tt_bad && token.getErrorMessage() == "unexpected EOF"))
      break;
    std::string value = token.getValue();
    if (token.getType() == QPDFTokenizer::tt_bad) value.clear();
    tokens.push_back(Kind(token.getType()) + ":" + value);
    if (token.getType() == QPDFTokenizer::tt_bad) break;
  }
  return tokens;
}

TEST(RawLexerTest, ReadsTheTokensQpdfsTokenizerReads) {
  // Malformed input stands beside the well formed: numbers with two points, "#" escapes cut short,
  // an unclosed string, stray delimiters. The readers have to agree on what they refuse as well as
  // on what they read.
  const char* const texts[] = {
      "<< /Type /Page /Kids [ 1 0 R 2 0 R ] /Count 2 >>",
      "1 -2 +3 4. -.5 .6 7.8.9 -- + . 1e5 0012",
      "/A#20B /C#2 /#41 /D# / /E#4g",
      "(a (nested) string \\) with \\(escapes\\) \\n\\r\\t\\b\\f \\101\\7\\\\) (\\\nline)",
      "(ends\r\nthere) (and\rhere)",
      "<48 65 6C6c6f> <abc> <>",
      "% a comment 1 0 R\n/After % another\r/Names",
      "[1 2]{3}true false null endobj stream",
      "\x00\x09\x0c/Spaced",
      "(unclosed",
      "<4g>",
      "a > b",
      ") stray",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(OurTokens(text), QpdfTokens(text));
  }
}

TEST(RawValueTest, ParsesNestedValuesReferencesAndMarksRepeatedKeys) {
  RawLexer lexer("<< /A [ 1 0 R 2 /B ] /C << /D (x) /D (y) >> /E null /F 3 0 R >>");
  auto value = dosu::ParseRawValue(lexer);
  ASSERT_TRUE(value);
  // The repeated key sits in the nested /C, yet it marks the outermost value.
  EXPECT_TRUE(value->ambiguous);
  ASSERT_NE(value->Get("/A"), nullptr);
  // "1 0 R" is one item, so the array holds the reference, the 2 and the name.
  EXPECT_EQ(value->Get("/A")->items.size(), 3u);
  EXPECT_EQ(value->Get("/A")->items[0].kind, RawValue::kReference);
  EXPECT_EQ(value->Get("/C")->Get("/D")->text, "y");  // the last, as qpdf reads it
  // An entry whose value is null counts as absent, the same as a key that was never written.
  EXPECT_EQ(value->Get("/E"), nullptr);
  // For a reference, integer holds the object number.
  EXPECT_EQ(value->Get("/F")->integer, 3);
  const char* const bad[] = {"[ 1 2", "<< /A >>", "<< 1 2 >>", "]", "( x", "[ 1 0 Q ]"};
  for (const char* text : bad) {
    RawLexer bad_lexer(text);
    EXPECT_FALSE(dosu::ParseRawValue(bad_lexer)) << text;
  }
  // The brackets balance, so depth is the one reason left for refusing this text.
  std::string deep(600, '[');
  deep += std::string(600, ']');
  RawLexer deep_lexer(deep);
  EXPECT_FALSE(dosu::ParseRawValue(deep_lexer));  // deeper than qpdf parses
}

TEST(RawValueTest, ADictionaryReadByItsEntriesHoldsWhatItsParseHolds) {
  const std::string text =
      "<< /A 1 0 R /B [ 2 0 R << /C (x) >> ] /D#20E null /F << /G << /H 3 >> >> /A 4 >>";
  RawLexer lexer(text);
  dosu::RawDictionary dictionary;
  ASSERT_TRUE(dictionary.Read(lexer));
  EXPECT_TRUE(dictionary.repeated());
  ASSERT_NE(dictionary.Find("/A"), nullptr);
  const auto* a = dictionary.Find("/A");  // the last, as qpdf reads it
  // begin and end are offsets into the text that was read, end not included, and they enclose the
  // value without the spaces around it.
  EXPECT_EQ(text.substr(a->begin, a->end - a->begin), "4");
  const auto* b = dictionary.Find("/B");
  EXPECT_EQ(text.substr(b->begin, b->end - b->begin), "[ 2 0 R << /C (x) >> ]");
  // The key is looked up in its decoded form, "#20" being a space.
  EXPECT_EQ(dictionary.Find("/D E"), nullptr);  // null is no entry
  // What the parse refuses, the entries refuse: a key that is no name, a
  // word, an unclosed or crossed nesting, deeper than qpdf parses.
  const std::string deep = "<< /A " + std::string(600, '[') + std::string(600, ']') + " >>";
  // The c_str() gives the list a single element type; each element then becomes a string of its
  // own, which lives as long as the two lexers that read it.
  for (const std::string bad : {"<< /A << 1 2 >> >>", "<< /A [ 1 0 Q ] >>", "<< /A [ 1 >>",
                                "<< /A << /B 1 ] >>", "<< /A >>", deep.c_str()}) {
    RawLexer bad_lexer(bad);
    dosu::RawDictionary refused;
    EXPECT_FALSE(refused.Read(bad_lexer)) << bad.substr(0, 40);
    // A fresh lexer, since the refused read has already moved the first one on.
    RawLexer parse_lexer(bad);
    EXPECT_FALSE(dosu::ParseRawValue(parse_lexer)) << bad.substr(0, 40);
  }
}

// Every object qpdf reads of a file, as canonical text from qpdf's unparse.
std::string Canonical(const std::string& text) {
  // qpdf's text goes through the same parse and canonical form as the raw value, so spacing and
  // the way a string or name is escaped make no difference. References are written as number, "R"
  // and generation, "3 0 R" as "3R0".
  RawLexer lexer(text);
  auto value = dosu::ParseRawValue(lexer);
  // The prefix keeps a failed parse from matching a real value and puts the text in the failure
  // message.
  if (!value) return "unparsable: " + text;
  return dosu::CanonicalText(*value, [](const RawValue& reference) {
    return std::to_string(reference.integer) + "R" + std::to_string(reference.generation);
  });
}

// Goes through the objects qpdf knows and asks the raw reader for each. A failed ASSERT leaves
// this helper alone; the test that called it carries on.
void ExpectSameObjects(QPDF& pdf, dosu::RawObjects& raw) {
  int objects = 0;
  for (auto& object : pdf.getAllObjects()) {
    const QPDFObjGen og = object.getObjGen();
    SCOPED_TRACE("object " + og.unparse(' '));
    // The lookup is by number only, so the generation is checked separately.
    auto read = raw.Get(og.getObj());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->generation, og.getGen());
    EXPECT_EQ(read->stream, object.isStream());
    if (object.isStream()) {
      EXPECT_EQ(dosu::CanonicalText(read->value(),
                                    [](const RawValue& r) {
                                      return std::to_string(r.integer) + "R" +
                                             std::to_string(r.generation);
                                    }),
                Canonical(object.getDict().unparse()));
      // A stream's dictionary and its data are compared apart, because the dictionary's text says
      // nothing of the data.
      auto data = raw.StreamData(*read, 1 << 26);
      ASSERT_TRUE(data);
      // The raw data still has its filters applied, but qpdf has already removed any encryption,
      // so for the encrypted file the raw reader must decrypt too.
      auto expected = object.getRawStreamData();
      EXPECT_EQ(*data, std::string(reinterpret_cast<const char*>(expected->getBuffer()),
                                   expected->getSize()));
    } else {
      // The expected side uses unparseResolved because unparse on an indirect object would give
      // just its reference, "5 0 R", and not its value.
      EXPECT_EQ(dosu::CanonicalText(read->value(),
                                    [](const RawValue& r) {
                                      return std::to_string(r.integer) + "R" +
                                             std::to_string(r.generation);
                                    }),
                Canonical(object.unparseResolved()));
    }
    ++objects;
  }
  // Keeps the test from passing on a file of which qpdf listed next to nothing.
  EXPECT_GT(objects, 10);
}

TEST(RawObjectsTest, ReadsEveryObjectAsQpdfDoesOfEachKindOfFile) {
  testutil::TempDir dir;
  const std::string path = dir.File("f.pdf");
  // Each case stores its cross-reference data or its objects differently. The encrypted file has
  // an empty user password, so it opens below without one.
  struct Case {
    const char* name;
    pdfmaker::Options options;
    bool junk;
  } const cases[] = {
      {"a cross-reference table", pdfmaker::Options::EveryFeature(), false},
      {"object streams", pdfmaker::Options::EveryFeature().ObjectStreams(), false},
      {"encrypted", pdfmaker::Options().Form().Encrypt("", "owner"), false},
      {"junk before the header", pdfmaker::Options().Form().ObjectStreams(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pdfmaker::MakePdf(path, "R", 3, c.options);
    if (c.junk) {
      testutil::Bytes bytes = testutil::ReadFile(path);
      // qpdf accepts a header within the first 1024 bytes and counts offsets from it, so 300 bytes
      // of junk leave the file readable while every offset is off by 300 from the true start of
      // the file.
      bytes.insert(bytes.begin(), 300, 'x');
      testutil::WriteFile(path, bytes);
    }
    QPDF pdf;
    pdf.processFile(path.c_str());
    {
      auto raw = dosu::RawObjects::Open(path, pdf);
      ASSERT_TRUE(raw);
      ExpectSameObjects(pdf, *raw);
    }
    // Read on its own, from its chain: the same entries as qpdf's.
    auto chain = dosu::RawObjects::OpenChain(path);
    ASSERT_TRUE(chain);
    // For the file with junk, the offsets compared here are qpdf's, counted from the header, so
    // the chain has to keep them in the same terms.
    for (const auto& [og, entry] : pdf.getXRefTable()) {
      const dosu::RawEntry* found = chain->xref().Find(og.getObj());
      ASSERT_NE(found, nullptr) << og.unparse(' ');
      // Type 1 is an object at an offset in the file; the others in qpdf's table lie in an object
      // stream, given by the stream's number and the index within it.
      if (entry.getType() == 1) {
        EXPECT_EQ(found->type, dosu::RawEntry::kAt);
        EXPECT_EQ(found->where, entry.getOffset());
      } else {
        EXPECT_EQ(found->type, dosu::RawEntry::kInStream);
        EXPECT_EQ(found->where, entry.getObjStreamNumber());
        EXPECT_EQ(found->index, entry.getObjStreamIndex());
      }
    }
    ExpectSameObjects(pdf, *chain);
  }
}

// A chain reads where qpdf reads it and fails where qpdf rebuilds the
// file's cross-reference data instead: a table of no subsection at all.
TEST(RawObjectsTest, AChainReadsWhereQpdfReadsIt) {
  testutil::TempDir dir;
  const std::string path = dir.File("f.pdf");
  pdfmaker::MakePdf(path, "R", 1);
  const testutil::Bytes made = testutil::ReadFile(path);
  const std::string text(made.begin(), made.end());
  // The last "startxref" is the one in force.
  const std::size_t start = text.rfind("startxref");
  ASSERT_NE(start, std::string::npos);
  // "startxref" and its newline take 10 characters; stoll then reads the digits and stops at the
  // line's end. The 6 for "/Size " works the same way.
  const std::string prev = std::to_string(std::stoll(text.substr(start + 10)));
  const std::size_t size = text.find("/Size ");
  ASSERT_NE(size, std::string::npos);
  const std::string objects = std::to_string(std::stoll(text.substr(size + 6)));
  struct Case {
    const char* name;
    std::string table;
    bool reads;
  } const cases[] = {
      {"a table of one subsection", "xref\n0 1\n0000000000 65535 f \n", true},
      {"a table of no subsection", "xref\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An incremental update: the new section is appended at made.size(), the offset its startxref
    // names, and /Prev leads back to the table of the file as made.
    const std::string update = c.table + "trailer\n<< /Root 1 0 R /Size " + objects + " /Prev " +
                               prev + " >>\nstartxref\n" + std::to_string(made.size()) +
                               "\n%%EOF\n";
    testutil::Bytes bytes = made;
    bytes.insert(bytes.end(), update.begin(), update.end());
    testutil::WriteFile(path, bytes);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    // Suppressed warnings are not printed but still recorded. A warning here shows that qpdf did
    // not take the chain as it stood, which confirms the case before the raw reader is held to it.
    EXPECT_EQ(pdf.anyWarnings(), !c.reads);
    EXPECT_EQ(dosu::RawObjects::OpenChain(path) != nullptr, c.reads);
  }
}

// The entries of a chain by number, whatever order the sections come in:
// the newest, read first, may hold numbers far above the count of what the
// older ones hold, which the table then grows past.
TEST(RawXrefTest, FindsEveryEntryWhateverOrderTheyComeIn) {
  dosu::RawXref xref;
  // The offset tells which insertion an entry came from: the number itself for the first round,
  // its negative for the second.
  const auto at = [](long long offset) { return dosu::RawEntry{dosu::RawEntry::kAt, offset, 0}; };
  for (int number : {20000, 15012, 3, 1 << 29}) xref.Insert(number, at(number));
  for (int number = 0; number < 30000; ++number) xref.Insert(number, at(-number));
  // The second round offers 30000 numbers, three of which are already there; 1 << 29 lies beyond
  // them, which makes 30001.
  ASSERT_EQ(xref.size(), 30001u);
  for (int number : {20000, 15012, 3, 1 << 29}) {
    const dosu::RawEntry* entry = xref.Find(number);
    ASSERT_NE(entry, nullptr) << number;
    EXPECT_EQ(entry->where, number) << number;  // the first entered stands
  }
  // Neighbours of the early entries and both ends of the range, which came in with the second
  // round.
  for (int number : {0, 1, 4, 15011, 15013, 29999}) {
    const dosu::RawEntry* entry = xref.Find(number);
    ASSERT_NE(entry, nullptr) << number;
    EXPECT_EQ(entry->where, -number) << number;
  }
  // One past the dense range and a negative number: neither was entered, and both must be answered
  // with null.
  EXPECT_EQ(xref.Find(30000), nullptr);
  EXPECT_EQ(xref.Find(-1), nullptr);
  std::size_t visited = 0;
  xref.ForEach([&](int, const dosu::RawEntry&) { ++visited; });
  EXPECT_EQ(visited, xref.size());
}

}  // namespace
