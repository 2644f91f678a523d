// The command-line tool, run as a user runs it: its help, each subcommand's
// success and failures, and its exit status. The files it writes are read
// with the tests' own readers (hand-read headers, libjpeg, qpdf), and a
// failure or a usage error must leave the destination as it was.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/images/decode_jpeg.h"
#include "testing/images/image_files.h"
#include "testing/pdf/pdf_maker.h"
#include "testing/test_util.h"

// POSIX leaves it to the program to declare this; RunTool passes it on so that the tool inherits
// the test's environment.
extern char** environ;

namespace {

using testutil::Bytes;
using testutil::TempDir;

struct Outcome {
  int status = -1;  // the exit status, or -1 when the tool did not exit
  std::string out;
  std::string err;
};

std::string Text(const std::string& path) {
  const Bytes bytes = testutil::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the tool with args, its output in files of dir.
Outcome RunTool(const TempDir& dir, const std::vector<std::string>& args) {
  // Owns the strings that argv points into, so it is complete before the first pointer is taken
  // and stays unchanged until the tool has been spawned. A push_back after that could move the
  // strings and leave argv dangling.
  std::vector<std::string> words = {VAVEDAD_TOOL};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  const std::string out = dir.File(".tool-out"), err = dir.File(".tool-err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The tool's stdout and stderr go to files, not pipes: this process reads nothing until waitpid
  // returns, and a tool filling a pipe would then block for ever.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome outcome;
  // argv[0] is used as a path, with no search through PATH. The result is an error number, 0 for
  // success; errno is not the place to look.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int wait_status = 0;
  // A failed spawn, a failed wait and a death by signal all leave status at -1, which equals none
  // of the exit statuses the tests expect (0, 1 and 2).
  if (spawned == 0 && waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
    outcome.status = WEXITSTATUS(wait_status);
  outcome.out = Text(out);
  outcome.err = Text(err);
  // Both files lie in the test's own directory, so they must go before the caller lists it.
  std::remove(out.c_str());
  std::remove(err.c_str());
  return outcome;
}

// A match at position 0 counts, hence the comparison with npos rather than a test for non-zero.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The bytes of a 24-bit BMP's pixel area, after its 54-byte headers.
Bytes Pixels(const Bytes& bmp) { return Bytes(bmp.begin() + 54, bmp.end()); }

// gtest builds a new fixture object for each test, so no test sees files left by another.
class ToolTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// The tool's help and every usage error: status 2 but for help, which is
// 0, and nothing written.
TEST_F(ToolTest, HelpAndUsageErrors) {
  // Only paths: neither file is ever created, so a command line that got past the option checks
  // could not succeed either.
  const std::string a = dir_.File("a"), b = dir_.File("b");
  // Several values come close to valid ones: 99999999999 is all digits but above 2147483647, 3e2
  // begins with a digit, and 800x lacks only its height.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // a part of stdout
    std::string err;  // a part of stderr
  } cases[] = {
      {{}, 2, "", "usage: vavedad COMMAND"},
      {{"--help"}, 0, "merge SOURCE.pdf TARGET.pdf", ""},
      {{"-h"}, 0, "bmp SOURCE.bmp DEST.bmp", ""},
      {{"help", "jpeg"}, 0, "usage: vavedad jpeg SOURCE DEST.jpg", ""},
      {{"--version"}, 0, "vavedad 1.", ""},
      {{"frobnicate"}, 2, "", "no command frobnicate"},
      {{"merge", "--help"}, 0, "usage: vavedad merge SOURCE.pdf TARGET.pdf", ""},
      {{"jpeg", "-h"}, 0, "--subsampling S  420 (default), 422, 444 or grey", ""},
      {{"bmp", "--help"}, 0, "--box WxH", ""},
      {{"merge", a}, 2, "", "needs a SOURCE and a TARGET"},
      {{"merge", a, b, "c"}, 2, "", "needs a SOURCE and a TARGET"},
      {{"merge", a, b, "--quality", "90"}, 2, "", "unknown option --quality"},
      {{"jpeg", a, b, "--quality", "high"}, 2, "", "--quality takes a number"},
      {{"jpeg", a, b, "--quality", "99999999999"}, 2, "", "--quality takes a number"},
      {{"jpeg", a, b, "--quality"}, 2, "", "--quality needs a value"},
      {{"jpeg", a, b, "--dpi=3e2"}, 2, "", "--dpi takes a number"},
      {{"jpeg", a, b, "--subsampling", "411"}, 2, "", "--subsampling is 420, 422, 444 or grey"},
      {{"jpeg", a, b, "--progressive=1"}, 2, "", "--progressive takes no value"},
      {{"jpeg", a, b, "-q", "90"}, 2, "", "unknown option -q"},
      {{"bmp", a, b, "--box", "800"}, 2, "", "--box takes WxH"},
      {{"bmp", a, b, "--box", "800x"}, 2, "", "--box takes WxH"},
      {{"bmp", a, b, "--dpi", ""}, 2, "", "--dpi takes a number"},
      {{"bmp", a}, 2, "", "usage: vavedad bmp SOURCE.bmp DEST.bmp"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE("vavedad" + line);
    const Outcome outcome = RunTool(dir_, c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    EXPECT_TRUE(Contains(outcome.out, c.out)) << outcome.out;
    EXPECT_TRUE(Contains(outcome.err, c.err)) << outcome.err;
    // RunTool has removed its two output files by now, so any entry here was made by the tool.
    EXPECT_TRUE(dir_.List().empty());
  }
}

// bmp reads a 24-bit BMP into a DIB block and SaveBMP writes it: unscaled,
// the rows are the file's own (a top-down file's turned bottom-up), and
// fitted into a box, the header says the fitted size and the resolution.
TEST_F(ToolTest, BmpWritesTheImageFittedAndStamped) {
  // At this width rows need padding: 301 x 3 = 903 bytes, padded to 904. The whole file is 54 +
  // 904 x 200 = 180854 bytes.
  const imagefiles::Image image = imagefiles::Pattern(301, 200);
  const Bytes bottom_up = imagefiles::MakeBMP24(image, 2835);
  imagefiles::BmpLayout top_down_layout;
  top_down_layout.top_down = true;
  const Bytes top_down = imagefiles::MakeBMP(301, 200, top_down_layout, [&](int x, int y) {
    // Packs the pixel's three bytes into one number, the first one highest: 1, 2, 3 become
    // 0x010203.
    const std::uint8_t* p = image.At(x, y);
    return std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
  });
  const std::string source = dir_.File("source.bmp"), turned = dir_.File("top-down.bmp");
  ASSERT_TRUE(testutil::WriteFile(source, bottom_up));
  ASSERT_TRUE(testutil::WriteFile(turned, top_down));
  const std::string dest = dir_.File("out.bmp");

  // Both files hold the same picture, so the bottom-up file's pixels are the expected result for
  // both. The second run also writes over the first one's output.
  for (const std::string& from : {source, turned}) {
    SCOPED_TRACE(from);
    const Outcome copied = RunTool(dir_, {"bmp", from, dest});
    ASSERT_EQ(copied.status, 0) << copied.out << copied.err;
    EXPECT_EQ(copied.out, "SaveBMP " + dest + ": written, 301x200, 24-bit, 0 px/m, " +
                              std::to_string(bottom_up.size()) + " bytes\n");
    const Bytes written = testutil::ReadFile(dest);
    // Must stop on a wrong size, since Pixels skips 54 bytes without checking that they are there.
    ASSERT_EQ(written.size(), bottom_up.size());
    // Pixels returns everything after the headers, so the padding bytes are compared as well.
    EXPECT_EQ(Pixels(written), Pixels(bottom_up));
  }

  // Over the file there: 301 x 200 into 150 x 150 is 150 x 100 (the height
  // follows from the width, 99.7 rounded), rows of 452 bytes; 300 dpi is
  // 11811 px/m.
  const Outcome fitted = RunTool(dir_, {"bmp", source, dest, "--box", "150x150", "--dpi", "300"});
  ASSERT_EQ(fitted.status, 0) << fitted.out << fitted.err;
  EXPECT_EQ(fitted.out,
            "SaveBMP " + dest + ": written, 150x100, 24-bit, 11811 px/m, 45254 bytes\n");
  const Bytes written = testutil::ReadFile(dest);
  ASSERT_EQ(written.size(), 54u + 452 * 100);
  // The 14-byte file header comes first, so a BITMAPINFOHEADER field lies 14 bytes further on in
  // the file: biWidth, at 4 in the header, is at 18 here. Offsets 38 and 42 are the horizontal and
  // vertical resolution.
  EXPECT_EQ(testutil::U32(written, 2), written.size());
  EXPECT_EQ(testutil::I32(written, 18), 150);
  // Positive, which in a BMP means that the bottom row is stored first.
  EXPECT_EQ(testutil::I32(written, 22), 100);
  EXPECT_EQ(testutil::U16(written, 28), 24);
  EXPECT_EQ(testutil::I32(written, 38), 11811);
  EXPECT_EQ(testutil::I32(written, 42), 11811);
}

// Sources bmp cannot read, and exports SaveBMP does not make: status 1, a
// message, and the destination as it was.
TEST_F(ToolTest, BmpFailuresLeaveTheDestination) {
  const std::string dest = dir_.File("out.bmp");
  const std::string before = "the former file";
  // A complete 8-bit file with all 256 palette entries, so that its depth is the reason for the
  // refusal and not a damaged palette.
  imagefiles::BmpLayout paletted;
  paletted.bits = 8;
  for (int i = 0; i < 256; ++i)
    paletted.palette.push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  const Bytes eight_bit = imagefiles::MakeBMP(4, 4, paletted, [](int x, int) { return x; });
  const Bytes whole = imagefiles::MakeBMP24(imagefiles::Pattern(4, 4));
  // A row of 4 pixels takes 12 bytes, so the headers promise 48 bytes of pixels and the file holds
  // 43: the headers are whole, the last row is not.
  const Bytes truncated(whole.begin(), whole.end() - 5);
  const Bytes one_pixel = imagefiles::MakeBMP24(imagefiles::Pattern(1, 1));

  // The last source is a valid single pixel, so only the enlargement can fail: 65535 x 3 = 196605
  // bytes a row, padded to 196608, times 65535 rows is about 12.9 billion bytes, against a limit
  // of 4294967296.
  const struct {
    std::string what;
    Bytes source;  // empty: no source file
    std::vector<std::string> options;
    std::string err;  // a part of stderr
    std::string out;  // a part of stdout
  } cases[] = {
      {"no source", {}, {}, "cannot open", ""},
      {"not a BMP", {'P', '6', '\n'}, {}, "is not a BMP file with a BITMAPINFOHEADER", ""},
      {"8 bits", eight_bit, {}, "is not a 24-bit uncompressed BMP (it has 8 bits a pixel", ""},
      {"truncated", truncated, {}, "is truncated", ""},
      // 65535 x 65535 pixels: beyond the 4 GiB of a BMP file.
      {"too large",
       one_pixel,
       {"--box", "65535x65535"},
       "",
       "no file written; the file there is as it was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = dir_.File("source.bmp");
    // Clears away the source of the case before, so that a case without source bytes really runs
    // without a source file.
    std::remove(source.c_str());
    if (!c.source.empty()) {
      ASSERT_TRUE(testutil::WriteFile(source, c.source));
    }
    // Written anew for each case, so that damage done in one cannot show up in the next.
    ASSERT_TRUE(testutil::WriteFile(dest, before));
    std::vector<std::string> args = {"bmp", source, dest};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunTool(dir_, args);
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, c.err)) << outcome.err;
    EXPECT_TRUE(Contains(outcome.out, c.out)) << outcome.out;
    // The former text must be there in full. Opening the destination for writing before the source
    // has been checked would already truncate it and fail here.
    EXPECT_EQ(Text(dest), before);
  }

  // A destination whose directory does not exist.
  ASSERT_TRUE(testutil::WriteFile(dir_.File("source.bmp"), whole));
  const std::string nowhere = dir_.File("missing/out.bmp");
  const Outcome outcome = RunTool(dir_, {"bmp", dir_.File("source.bmp"), nowhere});
  EXPECT_EQ(outcome.status, 1);
  // Compared whole: there was no file at this path, so the message must not add that the file
  // there is as it was, as it does in the too-large case.
  EXPECT_EQ(outcome.out, "SaveBMP " + nowhere + ": no file written\n");
}

// jpeg passes each option to EncodeJPEG_Main in its place.
TEST_F(ToolTest, JpegConvertsWithTheOptionsGiven) {
  const std::string source = dir_.File("source.bmp"), dest = dir_.File("out.jpg");
  ASSERT_TRUE(testutil::WriteFile(source, imagefiles::MakeBMP24(imagefiles::Pattern(320, 240))));
  // With 0x11 for both chroma components, 0x22 is 4:2:0, one chroma sample for 2 x 2 pixels; 0x21
  // is 4:2:2, halved across but not down; 0x11 is 4:4:4. Grey has a single component. --optimize
  // still expects 0xC0, since optimized Huffman tables do not change the frame type. Options come
  // both as two words and joined by an equals sign.
  const struct {
    std::vector<std::string> options;
    int sof;                             // 0xC0 baseline, 0xC2 progressive
    std::vector<std::uint8_t> sampling;  // H<<4|V of each component
    int dpi;                             // -1: no resolution recorded
  } cases[] = {
      {{}, 0xC0, {0x22, 0x11, 0x11}, -1},
      {{"--quality", "90", "--dpi", "150"}, 0xC0, {0x22, 0x11, 0x11}, 150},
      {{"--subsampling", "422", "--optimize"}, 0xC0, {0x21, 0x11, 0x11}, -1},
      {{"--subsampling=444", "--progressive"}, 0xC2, {0x11, 0x11, 0x11}, -1},
      {{"--subsampling", "grey", "--dpi=72"}, 0xC0, {0x11}, 72},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& option : c.options) line += " " + option;
    SCOPED_TRACE("jpeg" + line);
    std::vector<std::string> args = {"jpeg", source, dest};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunTool(dir_, args);
    // Stops the test instead of going on: the cases share one destination, so after a failed run
    // the checks below could read the JPEG of the case before.
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const Bytes jpeg = testutil::ReadFile(dest);
    // The byte count is taken from the file on disk, so the tool has to report the size it really
    // wrote.
    EXPECT_EQ(outcome.out, "EncodeJPEG_Main " + dest +
                               ": 0 RIDARIV_OK (done: the JPEG is in place), 320x240 JPEG, " +
                               std::to_string(jpeg.size()) + " bytes\n");
    const testutil::DecodedJpeg decoded = testutil::DecodeJpeg(jpeg);
    EXPECT_TRUE(decoded.complete);
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);
    // The decoded picture does not show the frame type, sampling or density, so these are read
    // from the markers.
    const imagefiles::JpegMarkers markers = imagefiles::ReadMarkers(jpeg);
    EXPECT_EQ(markers.sof, c.sof);
    EXPECT_EQ(markers.sampling, c.sampling);
    // In JFIF, unit 0 means that the density figures give only an aspect ratio, and unit 1 means
    // dots per inch. A conversion without --dpi must therefore leave the unit at 0.
    if (c.dpi < 0) {
      EXPECT_EQ(markers.density_unit, 0);
    } else {
      EXPECT_EQ(markers.density_unit, 1);
      EXPECT_EQ(markers.x_density, c.dpi);
    }
  }
}

// EncodeJPEG_Main's failures, named and explained: status 1, no JPEG.
TEST_F(ToolTest, JpegFailuresAreNamed) {
  const std::string image = dir_.File("source.bmp"), text = dir_.File("notes.txt");
  // A valid image, so the cases that use it can fail only through their destination or options.
  ASSERT_TRUE(testutil::WriteFile(image, imagefiles::MakeBMP24(imagefiles::Pattern(8, 8))));
  ASSERT_TRUE(testutil::WriteFile(text, std::string("not an image")));
  const std::string dest = dir_.File("out.jpg");
  // 101 and -1 are well-formed numbers, so they pass the tool's own parsing and are refused by
  // EncodeJPEG_Main with -4. That is why they end in status 1, while a value that is no number is
  // a usage error with status 2.
  const struct {
    std::string source;
    std::string dest;
    std::vector<std::string> options;
    std::string result;
  } cases[] = {
      {dir_.File("missing.bmp"), dest, {}, "-1 RIDARIV_E_OPEN_SOURCE (the source cannot be opened"},
      {text, dest, {}, "-2 RIDARIV_E_FORMAT (the source is not a supported image"},
      {image, dir_.File("missing/out.jpg"), {}, "-3 RIDARIV_E_WRITE_DEST"},
      {image, dest, {"--quality", "101"}, "-4 RIDARIV_E_PARAMETER (an empty path, or a number"},
      {image, dest, {"--dpi", "-1"}, "-4 RIDARIV_E_PARAMETER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    std::vector<std::string> args = {"jpeg", c.source, c.dest};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = RunTool(dir_, args);
    EXPECT_EQ(outcome.status, 1);
    // Each result is only the beginning of the explanation, so its later wording can change
    // without failing the test.
    EXPECT_TRUE(Contains(outcome.out, "EncodeJPEG_Main " + c.dest + ": " + c.result))
        << outcome.out;
    // No case here succeeds, so nothing has to be cleared between them, and even an empty or
    // partial file at the destination is a failure.
    EXPECT_FALSE(testutil::Exists(c.dest));
  }
}

// merge is AddPDF: the source's pages, then the target's; on a failure its
// code, named, and the target's bytes as they were.
TEST_F(ToolTest, MergeMergesAndNamesItsFailures) {
  const std::string source = dir_.File("source.pdf"), target = dir_.File("target.pdf");
  pdfmaker::MakePdf(source, "S", 3);
  pdfmaker::MakePdf(target, "T", 2);
  // Taken before the merge, to show afterwards that merging only reads the source.
  const Bytes source_bytes = testutil::ReadFile(source);
  const Outcome merged = RunTool(dir_, {"merge", source, target});
  ASSERT_EQ(merged.status, 0) << merged.out << merged.err;
  EXPECT_EQ(merged.out, "AddPDF " + target +
                            ": 0 VAVEDAD_ADDPDF_OK (merged: the target holds the source's pages, "
                            "then its own)\n");
  // The order matters as much as the count: S1 to S3 must stand before T1 and T2, so appending the
  // source's pages at the end would fail.
  EXPECT_EQ(pdfmaker::PageTags(target), (std::vector<std::string>{"S1", "S2", "S3", "T1", "T2"}));
  EXPECT_EQ(testutil::ReadFile(source), source_bytes);

  // Serves as a bad source in one case and as a bad target in another; the two must be told apart
  // by their codes.
  const std::string text = dir_.File("notes.txt");
  ASSERT_TRUE(testutil::WriteFile(text, std::string("not a PDF")));
  // The two numbers of the third result are the same 32 bits: 0x80020009 is 2147614729 unsigned,
  // and less 4294967296 that is -2147352567.
  const struct {
    std::string source;
    std::string target;
    std::string result;
  } cases[] = {
      {source, dir_.File("missing.pdf"), "-1 VAVEDAD_ADDPDF_NOTHING_TOUCHED (nothing was touched"},
      {dir_.File("missing.pdf"), target, "2 ERROR_FILE_NOT_FOUND (the source does not exist"},
      {text, target,
       "-2147352567 (0x80020009) VAVEDAD_ADDPDF_OPEN_FAILED (the source is not a PDF"},
      {source, text, "-1005 DOSU_E_NOT_PDF (the target is not a PDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // Both are recorded for each case, because the targets differ: one does not exist, one is the
    // five-page result of the merge above, and one is the text file.
    const bool had_target = testutil::Exists(c.target);
    const Bytes before = testutil::ReadFile(c.target);
    const Outcome outcome = RunTool(dir_, {"merge", c.source, c.target});
    // Status 1 even where AddPDF's own code is 2, because the tool keeps status 2 for usage
    // errors.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(Contains(outcome.out, "AddPDF " + c.target + ": " + c.result)) << outcome.out;
    // Checked apart from the bytes, since an empty file newly created by a failed merge could read
    // the same as no file.
    EXPECT_EQ(testutil::Exists(c.target), had_target);
    EXPECT_EQ(testutil::ReadFile(c.target), before);
  }
}

}  // namespace
