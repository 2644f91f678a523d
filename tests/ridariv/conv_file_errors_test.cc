// ConvFile's failures: each gives its documented code, and none leaves a
// destination, damages an existing one or leaves a temporary file behind.
#include <png.h>
#include <zlib.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ridariv/ridariv.h"
#include "testing/faults/sibling_fault_injector.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"

namespace {

using siblings::faults::Library;
using siblings::faults::SiblingFaultInjector;
using testutil::Bytes;

// Written over the destination before conversions that must fail, then compared byte for byte. It
// is no JPEG, so a conversion that replaced or truncated the file shows up at once.
const std::string kOldDest = "the destination's old bytes";

// Writes the low byte first, as BMP stores its fields: PutU16(b, 28, 7) leaves 7, 0 at offsets 28
// and 29. at() throws on an offset outside the file, so a patch changes fields without lengthening
// the file.
void PutU16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = std::uint8_t(v);
  b.at(at + 1) = std::uint8_t(v >> 8);
}
// Low byte first, like PutU16. Signed BMP fields go through uint32_t in two's complement: a width
// of -3 is stored as FD FF FF FF.
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = std::uint8_t(v >> (8 * i));
}
// High byte first, as JPEG stores the height and width in its SOF segment: 20000 is 0x4E20 and is
// stored as 4E 20.
void PutBE16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = std::uint8_t(v >> 8);
  b.at(at + 1) = std::uint8_t(v);
}
// High byte first, as PNG stores chunk lengths, CRCs and the IHDR sizes; the shifts run 24, 16, 8,
// 0.
void PutBE32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = std::uint8_t(v >> (24 - 8 * i));
}

// A valid 3x2 24-bit BMP: 14 + 40 header bytes, then two rows of 9 pixel
// bytes and 3 of padding.
Bytes SmallBMP() { return imagefiles::MakeBMP24(imagefiles::Pattern(3, 2)); }

// Takes its bytes by value, so a patch changes only this copy and one valid file can serve many
// cases.
Bytes Patched(Bytes b, const std::function<void(Bytes&)>& patch) {
  patch(b);
  return b;
}

// Every pixel is 0, which is valid under whatever masks are given, so the masks alone decide
// whether the file is accepted. Compression 3 is the BMP code for bitfields.
Bytes BitfieldsBMP(int bits, std::array<std::uint32_t, 3> masks) {
  imagefiles::BmpLayout layout;
  layout.bits = bits;
  layout.compression = 3;
  layout.masks = masks;
  return imagefiles::MakeBMP(4, 4, layout, [](int, int) { return 0u; });
}

// Every pixel is index 0, which lies inside a palette of one entry or more, so a refusal comes
// from the entry count or from what a caller patches. 8 bits can address 256 entries, which makes
// 257 one too many.
Bytes PaletteBMP(int entries) {
  imagefiles::BmpLayout layout;
  layout.bits = 8;
  layout.palette.assign(entries, {1, 2, 3});
  return imagefiles::MakeBMP(4, 4, layout, [](int, int) { return 0u; });
}

Bytes SmallPNG() {
  imagefiles::PngLayout layout;
  const imagefiles::Image image = imagefiles::Pattern(64, 64);
  return imagefiles::MakePNG(64, 64, layout, Bytes(image.pixels.begin(), image.pixels.end()));
}

// The offset of the first IDAT chunk's data.
std::size_t IdatData(const Bytes& png) {
  // Walks the chunks from the end of the 8-byte signature. A chunk is 4 bytes of length, 4 of
  // type, its data and 4 of CRC, hence the step of 12 + length: IHDR at 8 holds 13 bytes, so the
  // next chunk starts at 33. Walking by length keeps the letters IDAT inside some chunk's data
  // from being taken for the chunk itself.
  for (std::size_t i = 8; i + 8 <= png.size();) {
    // The cast comes before the shift because a byte of 0x80 or more, promoted to int, would not
    // fit after moving 24 bits.
    std::uint32_t length =
        std::uint32_t(png[i]) << 24 | png[i + 1] << 16 | png[i + 2] << 8 | png[i + 3];
    if (std::memcmp(&png[i + 4], "IDAT", 4) == 0) return i + 8;
    i += 12 + length;
  }
  // 0 stands for "not found": the walk starts at 8, so no real result can be 0.
  return 0;
}

Bytes SmallJPEG() { return imagefiles::MakeJPEG(imagefiles::Pattern(64, 64)); }

// The offset of the first marker `code` (0xC0 baseline SOF, 0xC2
// progressive SOF, 0xDA SOS).
std::size_t MarkerAt(const Bytes& jpeg, std::uint8_t code) {
  // Starts after the two bytes of SOI and returns the offset of the marker's 0xFF, not of its
  // data. In a SOF segment the height is therefore at +5 and the width at +7, after the marker
  // (2), the length (2) and the precision (1).
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  return 0;
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory, holding
// neither source nor destination. The checks compare the directory's whole listing, which shows a
// leftover temporary file whatever its name.
class ConvFileErrorsTest : public ::testing::Test {
 protected:
  // Converts with the given integers; the source file is written first when
  // `source` is given.
  int Convert(const Bytes* source, int conversion = RIDARIV_CONVERT_JPEG, int dpi = 0,
              int subsampling = 0, int flags = 0, int quality = 90) {
    // With a null source the path stays as the test left it: missing, a directory, a FIFO, or a
    // file written once for a whole loop of cases.
    if (source) testutil::WriteFile(source_, *source);
    CPictureLibrary library;
    return library.ConvFile(source_.data(), dest_.data(), conversion, dpi, subsampling, flags,
                            quality);
  }

  // The code for `source`, run once with no destination and once over an
  // existing one, which must keep its bytes; no other file may appear.
  void ExpectFails(const Bytes& source, int expected) {
    // The call before, for another case, left the old destination in place, and without this the
    // first run would not start with none. On the first call there is nothing to remove, and the
    // failure does not matter.
    std::remove(dest_.c_str());
    EXPECT_EQ(Convert(&source), expected);
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"source"}));
    // The second run shows that a failure is found before the existing file is touched, or that
    // the new bytes go elsewhere first; the first run could not tell.
    testutil::WriteFile(dest_, kOldDest);
    EXPECT_EQ(Convert(&source), expected);
    EXPECT_EQ(testutil::ReadFile(dest_), Bytes(kOldDest.begin(), kOldDest.end()));
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"source", "dest.jpg"}));
  }

  // Must be declared before the two paths: members are initialized in declaration order, and both
  // initializers call dir_.File.
  testutil::TempDir dir_;
  std::string source_ = dir_.File("source");
  std::string dest_ = dir_.File("dest.jpg");
};

// Most cases change one thing in a file that is otherwise valid, so the expected code can be
// traced to that change. In the BMP cases the patched offsets are 10 for the start of the pixels,
// 14 header size, 18 width, 22 height, 26 planes, 28 bits per pixel, 30 compression and 46 palette
// entries. In the PNG cases 16 and 20 are IHDR's width and height, and 28 is its interlace byte.
TEST_F(ConvFileErrorsTest, BadSourceFiles) {
  const Bytes bmp = SmallBMP();
  const Bytes png = SmallPNG();
  const Bytes jpeg = SmallJPEG();
  imagefiles::JpegOptions progressive_options;
  progressive_options.progressive = true;
  const Bytes progressive =
      imagefiles::MakeJPEGWith(imagefiles::Pattern(64, 64), progressive_options);
  // The two kinds of offset differ: idat points at the chunk's data, while the JPEG ones point at
  // the marker's 0xFF.
  const std::size_t idat = IdatData(png), sof = MarkerAt(jpeg, 0xC0);
  const std::size_t sof2 = MarkerAt(progressive, 0xC2), sos = MarkerAt(jpeg, 0xDA);
  // A 0 here would mean the marker or chunk was not found. Patches and cuts would then hit the
  // start of the file, and many cases would still get their expected code, but for the wrong
  // reason.
  ASSERT_GT(idat, 0u);
  ASSERT_GT(sof, 0u);
  ASSERT_GT(sof2, 0u);
  auto bmp_with = [&](const std::function<void(Bytes&)>& patch) { return Patched(bmp, patch); };
  // n must not exceed the size, since the end iterator is computed without a check.
  auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };

  struct Case {
    const char* name;
    Bytes bytes;
    int expected;
  };
  // The code depends on what is met first. A side over libjpeg's limit of 65500 is too large even
  // when the pixels are missing too, so 65501 gives that code. 20000 x 20000 passes the check of
  // the sides: a file read row by row then fails on its missing data, while an interlaced PNG or a
  // progressive JPEG, which must be held whole, is refused for its size. The most negative height
  // has no positive counterpart in 32 bits, so a plain negation would overflow.
  const Case cases[] = {
      {"empty", {}, RIDARIV_E_FORMAT},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'}, RIDARIV_E_FORMAT},
      {"BM alone", Bytes{'B', 'M'}, RIDARIV_E_FORMAT},
      {"BMP cut in the file header", cut(bmp, 10), RIDARIV_E_FORMAT},
      {"BMP cut in the info header", cut(bmp, 30), RIDARIV_E_FORMAT},
      {"BMP header size 20", bmp_with([](Bytes& b) { PutU32(b, 14, 20); }), RIDARIV_E_FORMAT},
      {"BMP core header", bmp_with([](Bytes& b) { PutU32(b, 14, 12); }), RIDARIV_E_FORMAT},
      {"BMP V5 header past the end", bmp_with([](Bytes& b) { PutU32(b, 14, 124); }),
       RIDARIV_E_FORMAT},
      {"BMP zero width", bmp_with([](Bytes& b) { PutU32(b, 18, 0); }), RIDARIV_E_FORMAT},
      {"BMP negative width", bmp_with([](Bytes& b) { PutU32(b, 18, std::uint32_t(-3)); }),
       RIDARIV_E_FORMAT},
      {"BMP zero height", bmp_with([](Bytes& b) { PutU32(b, 22, 0); }), RIDARIV_E_FORMAT},
      {"BMP zero planes", bmp_with([](Bytes& b) { PutU16(b, 26, 0); }), RIDARIV_E_FORMAT},
      {"BMP 0 bits", bmp_with([](Bytes& b) { PutU16(b, 28, 0); }), RIDARIV_E_FORMAT},
      {"BMP 7 bits", bmp_with([](Bytes& b) { PutU16(b, 28, 7); }), RIDARIV_E_FORMAT},
      {"BMP 2 bits", bmp_with([](Bytes& b) { PutU16(b, 28, 2); }), RIDARIV_E_FORMAT},
      {"BMP RLE8 on 24 bits", bmp_with([](Bytes& b) { PutU32(b, 30, 1); }), RIDARIV_E_FORMAT},
      {"BMP RLE4 on 8 bits", Patched(PaletteBMP(256), [](Bytes& b) { PutU32(b, 30, 2); }),
       RIDARIV_E_FORMAT},
      {"BMP RLE8 without its codes",
       Patched(PaletteBMP(256), [](Bytes& b) { PutU32(b, 30, 1), b.resize(14 + 40 + 1024); }),
       RIDARIV_E_FORMAT},
      {"BMP embedded JPEG", bmp_with([](Bytes& b) { PutU32(b, 30, 4); }), RIDARIV_E_FORMAT},
      {"BMP embedded PNG", bmp_with([](Bytes& b) { PutU32(b, 30, 5); }), RIDARIV_E_FORMAT},
      {"BMP unknown compression", bmp_with([](Bytes& b) { PutU32(b, 30, 99); }), RIDARIV_E_FORMAT},
      {"BMP bitfields on 24 bits", bmp_with([](Bytes& b) { PutU32(b, 30, 3); }), RIDARIV_E_FORMAT},
      {"BMP zero mask", BitfieldsBMP(16, {0xF800, 0, 0x1F}), RIDARIV_E_FORMAT},
      {"BMP overlapping masks", BitfieldsBMP(16, {0xF800, 0x0FE0, 0x1F}), RIDARIV_E_FORMAT},
      {"BMP broken mask", BitfieldsBMP(32, {0xF0F000, 0xFF00, 0xFF}), RIDARIV_E_FORMAT},
      {"BMP mask wider than 16 bits", BitfieldsBMP(16, {0x1F0000, 0x07E0, 0x1F}), RIDARIV_E_FORMAT},
      {"BMP masks cut off", cut(BitfieldsBMP(16, {0xF800, 0x07E0, 0x1F}), 60), RIDARIV_E_FORMAT},
      {"BMP 257 palette entries", PaletteBMP(257), RIDARIV_E_FORMAT},
      {"BMP palette past the end", Patched(PaletteBMP(2), [](Bytes& b) { PutU32(b, 46, 200); }),
       RIDARIV_E_FORMAT},
      {"BMP pixels past the end", bmp_with([](Bytes& b) { PutU32(b, 10, 1000); }),
       RIDARIV_E_FORMAT},
      {"BMP pixels inside the header", bmp_with([](Bytes& b) { PutU32(b, 10, 20); }),
       RIDARIV_E_FORMAT},
      {"BMP last row one byte short", cut(bmp, bmp.size() - 4), RIDARIV_E_FORMAT},
      {"BMP more rows than the file holds", bmp_with([](Bytes& b) { PutU32(b, 22, 1000); }),
       RIDARIV_E_FORMAT},
      {"BMP at the pixel limit, no pixels",
       bmp_with([](Bytes& b) { PutU32(b, 18, 16384), PutU32(b, 22, 16384); }), RIDARIV_E_FORMAT},
      {"BMP 65501 wide", bmp_with([](Bytes& b) { PutU32(b, 18, 65501); }), RIDARIV_E_TOO_LARGE},
      {"BMP 70000 high top-down", bmp_with([](Bytes& b) { PutU32(b, 22, std::uint32_t(-70000)); }),
       RIDARIV_E_TOO_LARGE},
      {"BMP most negative height",
       bmp_with([](Bytes& b) { PutU32(b, 22, std::uint32_t(INT32_MIN)); }), RIDARIV_E_TOO_LARGE},
      {"BMP 20000 x 20000 without its pixels",
       bmp_with([](Bytes& b) { PutU32(b, 18, 20000), PutU32(b, 22, 20000); }), RIDARIV_E_FORMAT},
      {"BMP widest at most width",
       bmp_with([](Bytes& b) { PutU32(b, 18, 0x7FFFFFFF), PutU32(b, 22, 0x7FFFFFFF); }),
       RIDARIV_E_TOO_LARGE},

      {"PNG signature alone", cut(png, 8), RIDARIV_E_FORMAT},
      {"PNG without image data", cut(png, 33), RIDARIV_E_FORMAT},
      {"PNG cut in its image data", cut(png, idat + 20), RIDARIV_E_FORMAT},
      {"PNG with a damaged chunk", Patched(png, [&](Bytes& b) { b[idat + 10] ^= 0x55; }),
       RIDARIV_E_FORMAT},
      {"PNG zero width", Patched(png, [](Bytes& b) { PutBE32(b, 16, 0); }), RIDARIV_E_FORMAT},
      {"PNG 70000 wide", Patched(png, [](Bytes& b) { PutBE32(b, 16, 70000); }),
       RIDARIV_E_TOO_LARGE},
      {"PNG 20000 x 20000 without its image data",
       Patched(png, [](Bytes& b) { PutBE32(b, 16, 20000), PutBE32(b, 20, 20000); }),
       RIDARIV_E_FORMAT},
      {"PNG 20000 x 20000 interlaced, decoded whole",
       Patched(png, [](Bytes& b) { PutBE32(b, 16, 20000), PutBE32(b, 20, 20000), b[28] = 1; }),
       RIDARIV_E_TOO_LARGE},

      {"JPEG SOI alone", Bytes{0xFF, 0xD8, 0xFF}, RIDARIV_E_FORMAT},
      {"JPEG cut before its scan", cut(jpeg, sof + 4), RIDARIV_E_FORMAT},
      // Damage that hides most of the image; see conv_file_damaged_test.cc
      // for damage that does not.
      {"JPEG cut in its first rows", cut(jpeg, sos + 40), RIDARIV_E_FORMAT},
      {"JPEG with an end marker in its first rows",
       Patched(jpeg, [&](Bytes& b) { b[sos + 40] = 0xFF, b[sos + 41] = 0xD9; }), RIDARIV_E_FORMAT},
      {"JPEG zero width", Patched(jpeg, [&](Bytes& b) { PutBE16(b, sof + 7, 0); }),
       RIDARIV_E_FORMAT},
      {"JPEG 65535 wide", Patched(jpeg, [&](Bytes& b) { PutBE16(b, sof + 7, 65535); }),
       RIDARIV_E_TOO_LARGE},
      {"JPEG 20000 x 20000 without its scan",
       Patched(jpeg, [&](Bytes& b) { PutBE16(b, sof + 5, 20000), PutBE16(b, sof + 7, 20000); }),
       RIDARIV_E_FORMAT},
      {"JPEG progressive 20000 x 20000, read whole",
       Patched(progressive,
               [&](Bytes& b) { PutBE16(b, sof2 + 5, 20000), PutBE16(b, sof2 + 7, 20000); }),
       RIDARIV_E_TOO_LARGE},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message; the checks in ExpectFails are non-fatal, so the
    // remaining cases still run.
    SCOPED_TRACE(c.name);
    ExpectFails(c.bytes, c.expected);
  }
}

// Damaged copies of valid files of each kind: whatever the damage, a code
// from the list and no stray file (and, under ASan+UBSan, no bad access).
TEST_F(ConvFileErrorsTest, RandomlyDamagedFiles) {
  // All 16 entries that 4 bits can address exist, so the undamaged file has no index outside its
  // palette.
  imagefiles::BmpLayout palette;
  palette.bits = 4;
  palette.palette.assign(16, {9, 8, 7});
  // 5-6-5 masks behind a 124-byte V5 header, so that damage also reaches the longer header and the
  // mask fields.
  imagefiles::BmpLayout fields;
  fields.bits = 16;
  fields.compression = 3;
  fields.info_size = 124;
  fields.masks = {0xF800, 0x07E0, 0x001F};
  // A width of 19 makes the BMP rows need padding at each depth: 57 bytes become 60 at 24 bits, 10
  // become 12 at 4 bits, and 38 become 40 at 16 bits. The 16-bit values stay in range, the largest
  // being 18 * 977 + 6 = 17592.
  const Bytes sources[] = {
      imagefiles::MakeBMP24(imagefiles::Pattern(19, 7)),
      imagefiles::MakeBMP(19, 7, palette, [](int x, int y) { return unsigned(x + y) % 16; }),
      imagefiles::MakeBMP(19, 7, fields, [](int x, int y) { return unsigned(x * 977 + y); }),
      SmallPNG(),
      SmallJPEG(),
  };
  // The seed is fixed and the standard defines mt19937's sequence, so a failing round fails again
  // on the next run. One generator serves all sources: an added draw, round or source changes the
  // damage of those after it.
  std::mt19937 random(20240601);
  for (const Bytes& source : sources) {
    for (int round = 0; round < 150; ++round) {
      Bytes damaged = source;
      // 50 rounds of each kind per source. The parity of the round varies independently of the
      // kind, so both choices made by round % 2 below occur within each kind that uses them.
      const int kind = round % 3;
      if (kind == 0) {  // a few bytes changed, mostly in the headers
        for (int k = 0; k < 1 + round % 4; ++k) {
          // Even rounds stay within the first 160 bytes, where the headers are, and odd ones range
          // over the whole file. The minimum keeps the index inside a file shorter than 160 bytes.
          std::size_t limit =
              round % 2 ? damaged.size() : std::min<std::size_t>(damaged.size(), 160);
          damaged[random() % limit] = std::uint8_t(random());
        }
      } else if (kind == 1) {  // cut short
        // The new size is from 0 to one less than the old, so at least one byte goes and an empty
        // file is possible.
        damaged.resize(random() % damaged.size());
      } else {  // a run of bytes set to 0xFF or 0x00
        std::size_t at = random() % damaged.size();
        // 1 to 8 bytes, limited to what is left: a start 3 bytes before the end with a draw of 8
        // fills 3.
        std::size_t n = std::min<std::size_t>(1 + random() % 8, damaged.size() - at);
        std::fill_n(damaged.begin() + at, n, round % 2 ? 0xFF : 0x00);
      }
      // An earlier round may have converted and left its output, which would be listed after a
      // failure in this one.
      std::remove(dest_.c_str());
      const int rc = Convert(&damaged);
      SCOPED_TRACE(testing::Message() << "round " << round << ", code " << rc);
      // Success is allowed because damage can fall where it does no harm, such as in a BMP's pixel
      // bytes, which may hold any value.
      EXPECT_TRUE(rc == RIDARIV_OK || rc == RIDARIV_E_FORMAT || rc == RIDARIV_E_TOO_LARGE);
      const std::set<std::string> expected = rc == RIDARIV_OK
                                                 ? std::set<std::string>{"source", "dest.jpg"}
                                                 : std::set<std::string>{"source"};
      EXPECT_EQ(dir_.List(), expected);
    }
  }
}

// The process's peaks of memory: mapped (VmPeak), which an allocation at a
// chunk's declared length raises whether or not its pages are touched, and
// resident (VmHWM), which starts again from now at each Reset.
struct MemoryPeaks {
  // In bytes. Each stays 0 until Now finds its line.
  std::uint64_t mapped = 0, resident = 0;

  // The lines read like "VmPeak:    1234 kB". stoull skips the leading blanks and stops at the
  // unit, and the shift by 10 turns kB into bytes: 1234 becomes 1263616.
  static MemoryPeaks Now() {
    MemoryPeaks peaks;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.compare(0, 7, "VmPeak:") == 0) peaks.mapped = std::stoull(line.substr(7)) << 10;
      if (line.compare(0, 6, "VmHWM:") == 0) peaks.resident = std::stoull(line.substr(6)) << 10;
    }
    return peaks;
  }
  // Linux resets the resident peak to the present use when 5 is written here. VmPeak is not reset,
  // so the mapped figure of a case is the growth beyond the highest point so far. The temporary
  // stream closes at the end of the statement, so the reset has happened when this returns.
  static void Reset() { std::ofstream("/proc/self/clear_refs") << "5"; }
};

// A chunk of `type` with `data`, its CRC made right.
Bytes PngChunk(const char* type, const Bytes& data, std::uint32_t declared) {
  Bytes c(4);
  // The declared length is separate from the data's size, so a chunk can claim more than it
  // carries: 0x7FFFFFF0 with two bytes of data. That value is still below PNG's limit of 2^31 - 1,
  // so the length field itself is legal.
  PutBE32(c, 0, declared);
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  // A PNG chunk's CRC covers the type and the data but not the length, hence the 4 bytes skipped.
  // It is computed before the buffer grows by the 4 bytes that will hold it.
  const uLong crc = crc32(0, c.data() + 4, uInt(c.size() - 4));
  c.resize(c.size() + 4);
  PutBE32(c, c.size() - 4, std::uint32_t(crc));
  return c;
}

// `chunk` put before the PNG's first IDAT.
Bytes BeforeImageData(const Bytes& png, const Bytes& chunk) {
  Bytes out = png;
  // IdatData points past the length and type; going back 8 lands on the chunk boundary, so the
  // inserted chunk splits no other.
  const std::size_t idat = IdatData(png) - 8;
  out.insert(out.begin() + idat, chunk.begin(), chunk.end());
  return out;
}

// An ancillary chunk that declares more than a reader allocates for one
// (1 MiB for metadata, 8 MiB for a profile) costs no more memory than that:
// it is skipped, unread, and the image converts where the rest is whole.
TEST_F(ConvFileErrorsTest, PNGChunksAllocateNoMoreThanTheirBound) {
  const Bytes png = SmallPNG();
  Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  // resize keeps the keyword and its NUL and fills up with 'a' to 12 MiB in total, above both the
  // 1 MiB and the 8 MiB bound.
  text.resize(12 << 20, 'a');
  // One repeated character lets deflate come near its limit of about 1000 to 1, so 96 MiB shrink
  // to roughly 100 KiB. The chunk's declared length is then under the bounds, and only inflating
  // it would cost the memory.
  const std::string bomb_text = "\nxmp\n" + std::string(96 << 20, '0');
  // compressBound gives the worst case for the buffer. compress2 replaces it with the size it
  // wrote, and only that many bytes are appended to the chunk below.
  uLongf bomb_size = compressBound(uLong(bomb_text.size()));
  // A zTXt chunk's start: the keyword, the NUL that ends it, and compression method 0, which is
  // deflate.
  Bytes bomb = {'R', 'a', 'w', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e',
                ' ', 't', 'y', 'p', 'e', ' ', 'x', 'm', 'p', 0,   0};
  Bytes deflated(bomb_size);
  compress2(deflated.data(), &bomb_size, reinterpret_cast<const Bytef*>(bomb_text.data()),
            uLong(bomb_text.size()), 9);
  bomb.insert(bomb.end(), deflated.begin(), deflated.begin() + bomb_size);
  struct Case {
    const char* name;
    Bytes source;
    int expected;
  };
  // The first four lie about their length and run past the end of the file, so they fail. The last
  // three are whole and correctly sized, so the image after them must still convert. The small
  // first letter of prVt marks it as ancillary, which lets a reader that does not know it go on.
  const Case cases[] = {
      // The file ends inside the chunk: damaged, found so without the 2 GiB.
      {"tEXt declaring 2 GiB", BeforeImageData(png, PngChunk("tEXt", {'a', 0}, 0x7FFFFFF0u)),
       RIDARIV_E_FORMAT},
      {"sPLT declaring 2 GiB", BeforeImageData(png, PngChunk("sPLT", {'a', 0}, 0x7FFFFFF0u)),
       RIDARIV_E_FORMAT},
      {"eXIf declaring 2 GiB", BeforeImageData(png, PngChunk("eXIf", {'M', 'M'}, 0x7FFFFFF0u)),
       RIDARIV_E_FORMAT},
      {"iTXt declaring 2 GiB",
       BeforeImageData(png, PngChunk("iTXt",
                                     {'X', 'M', 'L', ':', 'c', 'o', 'm', '.', 'a', 'd', 'o', 'b',
                                      'e', '.', 'x', 'm', 'p', 0},
                                     0x7FFFFFF0u)),
       RIDARIV_E_FORMAT},
      {"a 12 MiB tEXt", BeforeImageData(png, PngChunk("tEXt", text, std::uint32_t(text.size()))),
       RIDARIV_OK},
      {"a 12 MiB private chunk",
       BeforeImageData(png, PngChunk("prVt", text, std::uint32_t(text.size()))), RIDARIV_OK},
      {"a zTXt that inflates to 96 MiB",
       BeforeImageData(png, PngChunk("zTXt", bomb, std::uint32_t(bomb.size()))), RIDARIV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(source_, c.source);
    // The source is written before this and Convert gets null, so building and writing the file
    // does not count as the conversion's memory. The reset comes before the first reading, which
    // then starts from the lowered resident peak.
    MemoryPeaks::Reset();
    const MemoryPeaks before = MemoryPeaks::Now();
    EXPECT_EQ(Convert(nullptr), c.expected);
    const MemoryPeaks after = MemoryPeaks::Now();
    // 64 MiB is well above the bounds and what a 64x64 image takes, yet below the 96 MiB of the
    // inflated text and the declared 2 GiB. Neither peak falls between the two readings, so the
    // unsigned differences cannot wrap.
    EXPECT_LT(after.mapped - before.mapped, std::uint64_t(64) << 20);
    EXPECT_LT(after.resident - before.resident, std::uint64_t(64) << 20);
  }
}

// The file has 54 + 2 * 12 = 78 bytes. Cut to 75 it still holds all 9 pixel bytes of the last row;
// cut to 74, as in BadSourceFiles, it lacks one and is refused.
TEST_F(ConvFileErrorsTest, BMPLastRowMayLackItsPadding) {
  const Bytes bmp = SmallBMP();
  const Bytes cut(bmp.begin(), bmp.end() - 3);
  EXPECT_EQ(Convert(&cut), RIDARIV_OK);
}

TEST_F(ConvFileErrorsTest, BadParameters) {
  const Bytes bmp = SmallBMP();
  struct Case {
    int conversion, dpi, subsampling, flags, quality, expected;
  };
  // Most of the values lie just outside what is accepted: -1 and 65536 for the dpi, -1 and 4 for
  // the subsampling, 4 as the first unknown flag bit, -1 and 101 for the quality. As flags, -1
  // sets every bit and INT_MIN only the top one.
  const Case cases[] = {
      {0, 0, 0, 0, 90, RIDARIV_E_CONVERSION},       {9, 0, 0, 0, 90, RIDARIV_E_CONVERSION},
      {11, 0, 0, 0, 90, RIDARIV_E_CONVERSION},      {-10, 0, 0, 0, 90, RIDARIV_E_CONVERSION},
      {11, -1, -1, -1, -1, RIDARIV_E_CONVERSION},  // the code is checked first
      {10, -1, 0, 0, 90, RIDARIV_E_PARAMETER},      {10, 65536, 0, 0, 90, RIDARIV_E_PARAMETER},
      {10, INT_MIN, 0, 0, 90, RIDARIV_E_PARAMETER}, {10, 0, -1, 0, 90, RIDARIV_E_PARAMETER},
      {10, 0, 4, 0, 90, RIDARIV_E_PARAMETER},       {10, 0, 0, 4, 90, RIDARIV_E_PARAMETER},
      {10, 0, 0, 8, 90, RIDARIV_E_PARAMETER},       {10, 0, 0, -1, 90, RIDARIV_E_PARAMETER},
      {10, 0, 0, INT_MIN, 90, RIDARIV_E_PARAMETER}, {10, 0, 0, 0, -1, RIDARIV_E_PARAMETER},
      {10, 0, 0, 0, 101, RIDARIV_E_PARAMETER},
  };
  // Source and destination are both usable, so only the integers can make a call fail. Both are
  // written once, which also means that damage done by one case would show in those after it.
  testutil::WriteFile(source_, bmp);
  testutil::WriteFile(dest_, kOldDest);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.conversion << " " << c.dpi << " " << c.subsampling << " "
                                    << c.flags << " " << c.quality);
    EXPECT_EQ(Convert(nullptr, c.conversion, c.dpi, c.subsampling, c.flags, c.quality), c.expected);
    EXPECT_EQ(testutil::ReadFile(dest_), Bytes(kOldDest.begin(), kOldDest.end()));
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"source", "dest.jpg"}));
  }
}

TEST_F(ConvFileErrorsTest, NullAndEmptyPaths) {
  testutil::WriteFile(source_, SmallBMP());
  char empty[] = "";
  CPictureLibrary library;
  EXPECT_EQ(library.ConvFile(nullptr, dest_.data(), 10, 0, 0, 0, 90), RIDARIV_E_PARAMETER);
  EXPECT_EQ(library.ConvFile(source_.data(), nullptr, 10, 0, 0, 0, 90), RIDARIV_E_PARAMETER);
  EXPECT_EQ(library.ConvFile(nullptr, nullptr, 10, 0, 0, 0, 90), RIDARIV_E_PARAMETER);
  EXPECT_EQ(library.ConvFile(empty, dest_.data(), 10, 0, 0, 0, 90), RIDARIV_E_PARAMETER);
  EXPECT_EQ(library.ConvFile(source_.data(), empty, 10, 0, 0, 0, 90), RIDARIV_E_PARAMETER);
  // The conversion code is checked before the paths too: with both null, the unknown code 11 still
  // decides the result.
  EXPECT_EQ(library.ConvFile(nullptr, nullptr, 11, 0, 0, 0, 90), RIDARIV_E_CONVERSION);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source"}));
}

TEST_F(ConvFileErrorsTest, SourceCannotBeRead) {
  // Missing, a directory, and a FIFO with no writer (which must not hang).
  EXPECT_EQ(Convert(nullptr), RIDARIV_E_OPEN_SOURCE);
  ASSERT_EQ(mkdir(source_.c_str(), 0755), 0);
  EXPECT_EQ(Convert(nullptr), RIDARIV_E_OPEN_SOURCE);
  // The directory has to go first, as mkfifo fails on a path that exists.
  ASSERT_EQ(rmdir(source_.c_str()), 0);
  // An ordinary blocking open of a FIFO for reading waits until someone opens it for writing,
  // which nobody does here; a reader that opened it so would hang the test.
  ASSERT_EQ(mkfifo(source_.c_str(), 0644), 0);
  EXPECT_EQ(Convert(nullptr), RIDARIV_E_OPEN_SOURCE);
  // The FIFO itself is still there under the source's name, and no destination was made.
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source"}));
}

TEST_F(ConvFileErrorsTest, DestinationCannotBeWritten) {
  // The source converts elsewhere, so each failure below belongs to its destination.
  testutil::WriteFile(source_, SmallBMP());
  CPictureLibrary library;
  // Its directory is missing.
  std::string missing = dir_.File("no/such/dir/out.jpg");
  EXPECT_EQ(library.ConvFile(source_.data(), missing.data(), 10, 0, 0, 0, 90),
            RIDARIV_E_WRITE_DEST);
  // It is a directory, which stays as it was.
  std::string directory = dir_.File("a-directory");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  // A file inside lets the test see that the directory was neither emptied nor replaced.
  testutil::WriteFile(directory + "/inside", std::string("kept"));
  EXPECT_EQ(library.ConvFile(source_.data(), directory.data(), 10, 0, 0, 0, 90),
            RIDARIV_E_WRITE_DEST);
  EXPECT_EQ(testutil::ReadFile(directory + "/inside"), (Bytes{'k', 'e', 'p', 't'}));
  // A name longer than the file system takes.
  std::string long_name = dir_.File(std::string(300, 'n'));
  EXPECT_EQ(library.ConvFile(source_.data(), long_name.data(), 10, 0, 0, 0, 90),
            RIDARIV_E_WRITE_DEST);
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source", "a-directory"}));
}

// Whatever is thrown below ConvFile comes back as a code, and the temporary
// file goes: the system calls are made to throw, as nothing else there can
// be made to on demand.
TEST_F(ConvFileErrorsTest, AnExceptionBecomesACodeAndLeavesNothing) {
  using Rename = ridariv::posix::Table::renameFn;
  using Lstat = ridariv::posix::Table::lstatFn;
  struct Case {
    const char* name;
    Rename rename;
    Lstat lstat;
    int expected;
  };
  // Each case stores both calls, so the one it does not make throw has to be the real one.
  const Rename real_rename = ridariv::posix::Default_rename();
  const Lstat real_lstat = ridariv::posix::Default_lstat();
  // Lambdas without captures convert to the plain function pointers of the table. The return type
  // is spelled out because a body that only throws would be deduced as void. The rename cases
  // throw late in the conversion, once the output is written; the lstat case throws before that.
  const Case cases[] = {
      {"bad_alloc", [](const char*, const char*) -> int { throw std::bad_alloc(); }, real_lstat,
       RIDARIV_E_NO_MEMORY},
      {"runtime_error", [](const char*, const char*) -> int { throw std::runtime_error("x"); },
       real_lstat, RIDARIV_E_INTERNAL},
      {"not an exception class", [](const char*, const char*) -> int { throw 42; }, real_lstat,
       RIDARIV_E_INTERNAL},
      {"before the temporary file", real_rename,
       [](const char*, struct stat*) -> int { throw std::logic_error("x"); }, RIDARIV_E_INTERNAL},
  };
  testutil::WriteFile(source_, SmallBMP());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before the throwing calls go in, so the test's own file work runs on the real ones.
    testutil::WriteFile(dest_, kOldDest);
    ridariv::posix::table().rename.store(c.rename);
    ridariv::posix::table().lstat.store(c.lstat);
    int rc = 1;
    EXPECT_NO_THROW(rc = Convert(nullptr));
    // Comes before the checks and the next case's write, since the table outlives this call and
    // would affect later tests. It is reached even if Convert throws, because EXPECT_NO_THROW
    // catches the exception.
    ridariv::posix::RestoreDefaults();
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(testutil::ReadFile(dest_), Bytes(kOldDest.begin(), kOldDest.end()));
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"source", "dest.jpg"}));
  }
}

TEST_F(ConvFileErrorsTest, FailedWriteLeavesTheOldDestination) {
  // The disk fills part way: the first write takes 4096 bytes, the next
  // finds no space.
  const Bytes big = imagefiles::MakeBMP24(imagefiles::Pattern(800, 600));
  testutil::WriteFile(source_, big);
  testutil::WriteFile(dest_, kOldDest);
  int rc;
  {
    // Lives only in this block, so the checks after it read the files with no injector in place.
    SiblingFaultInjector faults;
    faults.ShortWrite(Library::kRidariv, 1, 4096);
    faults.FailCall(ridariv::posix::Call::write, 2, ENOSPC);
    CPictureLibrary library;
    rc = library.ConvFile(source_.data(), dest_.data(), 10, 0, 2, 0, 100);
    // Exactly two: the short write is followed by one for the remaining bytes, and after ENOSPC
    // there is no further try.
    EXPECT_EQ(faults.Calls(ridariv::posix::Call::write), 2);
  }
  EXPECT_EQ(rc, RIDARIV_E_WRITE_DEST);
  EXPECT_EQ(testutil::ReadFile(dest_), Bytes(kOldDest.begin(), kOldDest.end()));
  EXPECT_EQ(dir_.List(), (std::set<std::string>{"source", "dest.jpg"}));
}

}  // namespace
