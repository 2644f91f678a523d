// What a photo says about itself goes along with its pixels, and is true of the
// JPEG made: EXIF, XMP (extended XMP too), Photoshop resources with IPTC, from
// JPEG sources and from a PNG's chunks wherever they lie. Each source is made
// here; each JPEG is read back with libjpeg's markers and the tests' own walk
// of the EXIF data (testing/images/exif_walk.h), and with exiftool where it is
// installed.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstring>
#include <optional>

#include <jpeglib.h>

#include "ridariv/ridariv.h"
#include "testing/images/decode_jpeg.h"
#include "testing/images/exif_walk.h"
#include "testing/images/exiftool.h"
#include "testing/images/image_files.h"
#include "testing/test_util.h"

namespace {

using imagefiles::Image;
using imagefiles::JpegOptions;
using testutil::Bytes;
using testutil::ExifReading;

// In the data made here the resolution, make and maker note stand in the first directory, the
// date, colour space and pixel sizes in the EXIF directory. Check looks numbers up by directory,
// so a tag that moved counts as missing.
constexpr unsigned kOrientation = 0x0112, kMake = 0x010F, kXResolution = 0x011A,
                   kYResolution = 0x011B, kResolutionUnit = 0x0128, kExifPointer = 0x8769,
                   kDateTimeOriginal = 0x9003, kColorSpace = 0xA001, kPixelX = 0xA002,
                   kPixelY = 0xA003, kMakerNote = 0x927C;

// --- EXIF data, laid out by hand ---------------------------------------

// One entry: its tag, type and count, and its value's bytes in the data's
// byte order.
struct Tag {
  unsigned tag, type;
  std::uint32_t count;
  Bytes value;
};

// Builds EXIF payloads in one byte order. The functions that make a Tag write its value in that
// order at once, so tags must go to the Payload of a maker with the same order; mixing two would
// give directories in one order with values in the other.
class ExifMaker {
 public:
  explicit ExifMaker(bool big_endian) : big_(big_endian) {}

  Bytes U16(unsigned v) const {
    return big_ ? Bytes{std::uint8_t(v >> 8), std::uint8_t(v)}
                : Bytes{std::uint8_t(v), std::uint8_t(v >> 8)};
  }
  Bytes U32(std::uint32_t v) const {
    Bytes hi = U16(v >> 16), lo = U16(v & 0xFFFF);
    Bytes out = big_ ? hi : lo;
    const Bytes& rest = big_ ? lo : hi;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
  Tag Short(unsigned tag, unsigned v) const { return {tag, 3, 1, U16(v)}; }
  Tag Long(unsigned tag, std::uint32_t v) const { return {tag, 4, 1, U32(v)}; }
  Tag Rational(unsigned tag, std::uint32_t n, std::uint32_t d) const {
    Bytes v = U32(n), dv = U32(d);
    v.insert(v.end(), dv.begin(), dv.end());
    return {tag, 5, 1, v};
  }
  Tag Ascii(unsigned tag, const std::string& s) const {
    Bytes v(s.begin(), s.end());
    v.push_back(0);
    return {tag, 2, std::uint32_t(v.size()), v};
  }
  Tag Undefined(unsigned tag, const Bytes& v) const { return {tag, 7, std::uint32_t(v.size()), v}; }

  // "Exif\0\0", the header, the first directory (with a pointer to the EXIF
  // directory when `exif` has entries) and its values, then the EXIF
  // directory and its values. Entries are written in the order given.
  Bytes Payload(const std::vector<Tag>& ifd0, const std::vector<Tag>& exif) const {
    Bytes t = big_ ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    Append(&t, U16(42));
    Append(&t, U32(8));
    std::vector<Tag> first = ifd0;
    if (!exif.empty()) first.push_back(Long(kExifPointer, 0));  // patched below
    // The pointer entry has to be the last of `first`, since Directory returns the place of the
    // last entry's value field. Its value is not known until the first directory and its values
    // are written, as the EXIF directory starts where they end.
    const std::size_t pointer = Directory(&t, first);
    if (!exif.empty()) {
      // The size of `t` is an offset from the byte order mark, as TIFF counts. The six bytes of
      // the "Exif" name are put in front later and are not counted.
      const Bytes at = U32(std::uint32_t(t.size()));
      std::copy(at.begin(), at.end(), t.begin() + pointer);
      Directory(&t, exif);
    }
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    Append(&payload, t);
    return payload;
  }

 private:
  static void Append(Bytes* to, const Bytes& more) {
    to->insert(to->end(), more.begin(), more.end());
  }

  // Writes a directory at the end of `t`; returns where the last entry's
  // value field lies.
  std::size_t Directory(Bytes* t, const std::vector<Tag>& tags) const {
    const std::size_t start = t->size();
    Append(t, U16(unsigned(tags.size())));
    // Values too long for their entry go after the entries and the 4-byte next-directory offset. A
    // directory of two entries at 8 has them from 8 + 2 + 24 + 4 = 38.
    std::size_t values = start + 2 + 12 * tags.size() + 4;
    Bytes data;
    std::size_t last_field = 0;
    for (const Tag& tag : tags) {
      Append(t, U16(tag.tag));
      Append(t, U16(tag.type));
      Append(t, U32(tag.count));
      last_field = t->size();
      // Up to 4 bytes lie in the entry itself, from its first byte on, with zeros after them. A
      // longer value leaves its offset there instead.
      if (tag.value.size() <= 4) {
        Bytes v = tag.value;
        v.resize(4, 0);
        Append(t, v);
      } else {
        Append(t, U32(std::uint32_t(values + data.size())));
        Append(&data, tag.value);
        // Keeps later values and the directory that follows at even offsets, as TIFF asks. The
        // count stays without the padding: "Camera maker" counts 13 and takes 14 bytes.
        if (data.size() % 2) data.push_back(0);
      }
    }
    Append(t, U32(0));
    Append(t, data);
    return last_field;
  }

  bool big_;
};

// --- XMP and Photoshop resources ----------------------------------------

const char kXmpName[] = "http://ns.adobe.com/xap/1.0/";
const char kExtendedName[] = "http://ns.adobe.com/xmp/extension/";
// The standard packet and the pieces of the extended one must hold the same 32 characters, by
// which a reader knows that they belong together.
const char kGuid[] = "0123456789ABCDEF0123456789ABCDEF";

// `description` goes in as it is, without escaping, so it must be well-formed XML. The prefixes it
// can use are those declared here: x, rdf, dc and xmpNote.
std::string Packet(const std::string& description) {
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
         "xmlns:xmpNote='http://ns.adobe.com/xmp/note/'>" +
         description + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// The + 1 takes in the zero that ends the name, which separates it from the content of the
// payload. `rest` may hold zero bytes, as the lengths in ExtendedXmp's pieces do.
Bytes Named(const char* name, const std::string& rest) {
  Bytes payload(name, name + std::strlen(name) + 1);
  payload.insert(payload.end(), rest.begin(), rest.end());
  return payload;
}

// The standard packet, which names the extended one, and the extended
// packet in two pieces.
std::vector<Bytes> ExtendedXmp() {
  const std::string standard = Packet(
      std::string("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Standard</rdf:li></rdf:Alt>"
                  "</dc:title><xmpNote:HasExtendedXMP>") +
      kGuid + "</xmpNote:HasExtendedXMP>");
  const std::string extended =
      Packet("<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>" + std::string(300, 'e') +
             "</rdf:li></rdf:Alt></dc:description>");
  std::vector<Bytes> payloads = {Named(kXmpName, standard)};
  const std::size_t half = extended.size() / 2;
  for (std::size_t offset : {std::size_t(0), half}) {
    // A piece is the 32 characters of the GUID, the length of the whole extended packet and the
    // offset of this piece in it, both as 4 bytes with the high byte first, and then the text. The
    // length is the same in both pieces.
    std::string piece = kGuid;
    for (std::uint32_t v : {std::uint32_t(extended.size()), std::uint32_t(offset)})
      for (int i = 3; i >= 0; --i) piece.push_back(char(v >> (8 * i)));
    piece += extended.substr(offset, offset == 0 ? half : std::string::npos);
    payloads.push_back(Named(kExtendedName, piece));
  }
  return payloads;
}

// IPTC-IIM: Keywords (2:25) and Caption (2:120).
Bytes Iptc() {
  Bytes iim;
  // A dataset is 0x1C, the record number 2, the dataset number, two bytes of length and the value.
  // "harbour" gives 1C 02 19 00 07 and 7 letters, 12 bytes; the caption takes 18, so the whole is
  // 30 bytes.
  auto set = [&](std::uint8_t dataset, const std::string& value) {
    iim.insert(iim.end(),
               {0x1C, 2, dataset, std::uint8_t(value.size() >> 8), std::uint8_t(value.size())});
    iim.insert(iim.end(), value.begin(), value.end());
  };
  set(25, "harbour");
  set(120, "Boats at dawn");
  return iim;
}

// Photoshop's layout: the signature, the id, an empty name (a zero length and a zero to make it
// even), the size with the high byte first, and the data. Data of odd length gets a zero after it
// that the size leaves out.
Bytes Resource(unsigned id, const Bytes& data) {
  Bytes block = {'8', 'B', 'I', 'M', std::uint8_t(id >> 8), std::uint8_t(id), 0, 0};
  for (int i = 3; i >= 0; --i) block.push_back(std::uint8_t(data.size() >> (8 * i)));
  block.insert(block.end(), data.begin(), data.end());
  if (data.size() % 2) block.push_back(0);
  return block;
}

// ResolutionInfo: pixels per inch as 16.16, shown in inches.
Bytes ResolutionInfo(unsigned per_inch) {
  Bytes r;
  // For 300 an axis is 01 2C 00 00, then 00 01 twice for the units. The fraction stays 0, so whole
  // numbers up to 65535 can be given.
  for (int axis = 0; axis < 2; ++axis)
    r.insert(r.end(), {std::uint8_t(per_inch >> 8), std::uint8_t(per_inch), 0, 0, 0, 1, 0, 1});
  return r;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Photoshop(const Bytes& blocks) {
  Bytes payload = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  payload.insert(payload.end(), blocks.begin(), blocks.end());
  return payload;
}

// --- PNG chunks -----------------------------------------------------------

Bytes Chunk(const char* type, const Bytes& data) {
  Bytes c;
  for (int i = 3; i >= 0; --i) c.push_back(std::uint8_t(data.size() >> (8 * i)));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  // The checksum covers the type and the data but not the length, hence the 4 bytes skipped.
  const uLong crc = crc32(0, c.data() + 4, uInt(c.size() - 4));
  for (int i = 3; i >= 0; --i) c.push_back(std::uint8_t(crc >> (8 * i)));
  return c;
}

// `chunks` put into `png` before its first IDAT or, with `after`, before
// IEND.
Bytes WithChunks(Bytes png, const std::vector<Bytes>& chunks, bool after) {
  // Starts behind the PNG signature of 8 bytes and goes from chunk to chunk. The loop has no end
  // of its own: `png` must hold the chunk looked for.
  std::size_t at = 8;
  for (;;) {
    const std::size_t length =
        std::size_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (type == (after ? "IEND" : "IDAT")) break;
    at += length + 12;
  }
  // Inserting at one fixed place pushes back what went in before, so the chunks are taken from
  // last to first: for A and B, putting in B and then A leaves A, B.
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it)
    png.insert(png.begin() + at, it->begin(), it->end());
  return png;
}

Bytes Text(const std::string& keyword, const std::string& text) {
  Bytes d(keyword.begin(), keyword.end());
  d.push_back(0);
  d.insert(d.end(), text.begin(), text.end());
  return Chunk("tEXt", d);
}

Bytes Compressed(const std::string& text) {
  // compressBound gives a size that is enough in the worst case; compress changes `size` to the
  // bytes it wrote, and the resize cuts off the rest. Without that the chunk would end in bytes
  // that are not part of the zlib data.
  uLongf size = compressBound(uLong(text.size()));
  Bytes z(size);
  compress(z.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
  z.resize(size);
  return z;
}

Bytes ZText(const std::string& keyword, const std::string& text) {
  Bytes d(keyword.begin(), keyword.end());
  // The first zero ends the keyword, the second is the compression method, deflate.
  d.insert(d.end(), {0, 0});
  const Bytes z = Compressed(text);
  d.insert(d.end(), z.begin(), z.end());
  return Chunk("zTXt", d);
}

Bytes IText(const std::string& keyword, const std::string& text, bool compressed) {
  Bytes d(keyword.begin(), keyword.end());
  d.insert(d.end(), {0, std::uint8_t(compressed), 0, 0, 0});  // no language, no translation
  const Bytes body = compressed ? Compressed(text) : Bytes(text.begin(), text.end());
  d.insert(d.end(), body.begin(), body.end());
  return Chunk("iTXt", d);
}

// A raw profile's text, as ImageMagick writes it.
std::string RawProfile(const std::string& name, const Bytes& bytes) {
  char head[64];
  // The size counts the bytes, not the hex digits, and is padded to 8 places. `head` holds 64
  // characters, enough for the short names used here; a long name would be cut off.
  std::snprintf(head, sizeof head, "\n%s\n%8zu", name.c_str(), bytes.size());
  std::string text = head;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // 36 bytes make a line of 72 digits. The newline at i = 0 ends the line of the size, so Iptc's
    // 30 bytes follow as one line of 60 digits starting 1c0219.
    if (i % 36 == 0) text += '\n';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
  }
  return text + "\n";
}

// --- The test -------------------------------------------------------------

constexpr int kWidth = 48, kHeight = 32;

// What the JPEG must carry.
struct Expected {
  int unit = 1, x = 72, y = 72;                          // JFIF, and EXIF where it has a resolution
  bool exif_resolution = true;                           // whether EXIF says one
  double pixel_x = -1, pixel_y = -1, colour_space = -1;  // -1: no such tag
  std::vector<unsigned> kept;  // IFD0 and EXIF tags byte for byte as the source's
  std::vector<Bytes> xmp;      // the APP1 payloads after the EXIF one
  std::vector<Bytes> app13;
  // 0 stands for a Photoshop block without a resolution: CheckWithExiftool then still reads the
  // IPTC texts in it but asks for no resolution.
  double photoshop_dpi = -1;                                  // Photoshop's resolution, -1 for none
  std::vector<std::pair<std::string, std::string>> exiftool;  // more tags exiftool must read so
};

// One conversion and what must come out. `source_exif` has to be the payload as it is inside
// `source`, because Check compares entries before and after, and takes an empty one to mean that
// the JPEG has no EXIF marker.
struct Case {
  const char* name;
  Bytes source;
  int dpi;
  Bytes source_exif;  // the EXIF payload the source holds, for `kept`
  Expected expected;
};

class ConvFileMetadataTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here leaves Check alone, so the test goes on with the next case, but the
  // checks after it, exiftool's included, are skipped for this one.
  void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(source_, c.source);
    CPictureLibrary library;
    ASSERT_EQ(library.ConvFile(source_.data(), dest_.data(), RIDARIV_CONVERT_JPEG, c.dpi,
                               RIDARIV_SUBSAMPLING_444, 0, 90),
              RIDARIV_OK);
    const Bytes jpeg = testutil::ReadFile(dest_);
    EXPECT_TRUE(testutil::DecodeJpeg(jpeg).complete);
    const testutil::JpegMetadata m = testutil::ReadJpegMetadata(jpeg);
    const Expected& e = c.expected;
    EXPECT_EQ(m.density_unit, e.unit);
    EXPECT_EQ(m.x_density, e.x);
    EXPECT_EQ(m.y_density, e.y);

    // The markers in their places: JFIF, EXIF, XMP, (profile,) Photoshop.
    std::vector<int> order;
    for (const auto& [marker, payload] : m.markers) order.push_back(marker);
    std::vector<int> wanted_order = {JPEG_APP0};
    if (!c.source_exif.empty()) wanted_order.push_back(JPEG_APP0 + 1);
    for (std::size_t i = 0; i < e.xmp.size(); ++i) wanted_order.push_back(JPEG_APP0 + 1);
    for (std::size_t i = 0; i < e.app13.size(); ++i) wanted_order.push_back(JPEG_APP0 + 13);
    EXPECT_EQ(order, wanted_order);
    const std::size_t first_xmp = c.source_exif.empty() ? 0 : 1;
    // The EXIF payload, where there is one, is the first APP1 and the XMP starts after it.
    // std::min keeps the range valid when the JPEG has no APP1 marker at all.
    EXPECT_EQ(std::vector<Bytes>(m.app1.begin() + std::min(first_xmp, m.app1.size()), m.app1.end()),
              e.xmp);
    EXPECT_EQ(m.app13, e.app13);

    if (!c.source_exif.empty()) {
      ASSERT_FALSE(m.app1.empty());
      const ExifReading before = testutil::WalkExif(c.source_exif);
      const ExifReading after = testutil::WalkExif(m.app1[0]);
      ASSERT_TRUE(after.valid);
      // JFIF and EXIF number their units differently: inches are 1 in JFIF and 2 in EXIF,
      // centimetres 2 and 3.
      const double unit = e.unit == 1 ? 2 : 3;
      if (e.exif_resolution) {
        EXPECT_EQ(after.Number(after.ifd0, kXResolution), e.x);
        EXPECT_EQ(after.Number(after.ifd0, kYResolution), e.y);
        const double exif_unit = after.Number(after.ifd0, kResolutionUnit);
        EXPECT_TRUE(exif_unit == unit || (exif_unit == -1 && unit == 2)) << exif_unit;
      } else {
        EXPECT_EQ(after.ifd0.count(kXResolution), 0u);
        EXPECT_EQ(after.ifd0.count(kYResolution), 0u);
      }
      EXPECT_EQ(after.Number(after.exif, kPixelX), e.pixel_x);
      EXPECT_EQ(after.Number(after.exif, kPixelY), e.pixel_y);
      EXPECT_EQ(after.Number(after.exif, kColorSpace), e.colour_space);
      for (unsigned tag : e.kept) {
        SCOPED_TRACE(testing::Message() << "tag 0x" << std::hex << tag);
        // The directory that held the tag in the source must hold it in the JPEG too. The first
        // assert below catches a tag listed in `kept` that the source never had.
        const bool in_ifd0 = before.ifd0.count(tag) > 0;
        const auto& was = in_ifd0 ? before.ifd0 : before.exif;
        const auto& is = in_ifd0 ? after.ifd0 : after.exif;
        ASSERT_EQ(was.count(tag), 1u);
        ASSERT_EQ(is.count(tag), 1u);
        EXPECT_TRUE(is.at(tag) == was.at(tag));
      }
    }
    CheckWithExiftool(c);
  }

  // exiftool, where installed, reads the same: the resolution in JFIF and
  // EXIF (and Photoshop's), the pixel dimensions, XMP and IPTC.
  void CheckWithExiftool(const Case& c) {
    const testutil::ExiftoolReading t = testutil::ReadWithExiftool(dest_);
    if (!t.available) return;
    const Expected& e = c.expected;
    EXPECT_EQ(t["JFIF:XResolution"], std::to_string(e.x));
    EXPECT_EQ(t["JFIF:YResolution"], std::to_string(e.y));
    EXPECT_EQ(t["File:ImageWidth"], std::to_string(kWidth));
    if (!c.source_exif.empty() && e.exif_resolution) {
      EXPECT_EQ(t["IFD0:XResolution"], std::to_string(e.x));
      EXPECT_EQ(t["IFD0:YResolution"], std::to_string(e.y));
    }
    if (e.pixel_x >= 0) {
      EXPECT_EQ(t["ExifIFD:ExifImageWidth"], std::to_string(kWidth));
    }
    if (e.colour_space >= 0) {
      EXPECT_EQ(t["ExifIFD:ColorSpace"], "1");
    }
    for (const auto& [name, value] : e.exiftool) EXPECT_EQ(t[name], value) << name;
    if (e.photoshop_dpi >= 0) {
      if (e.photoshop_dpi > 0) {
        EXPECT_EQ(t["Photoshop:XResolution"], std::to_string(int(e.photoshop_dpi)));
      }
      EXPECT_EQ(t["IPTC:Keywords"], "harbour");
      EXPECT_EQ(t["IPTC:Caption-Abstract"], "Boats at dawn");
    }
  }

  testutil::TempDir dir_;
  std::string source_ = dir_.File("source");
  std::string dest_ = dir_.File("dest.jpg");
};

TEST_F(ConvFileMetadataTest, JpegSourcesKeepTheirMetadataTrueOfTheJpeg) {
  const Image image = imagefiles::Pattern(kWidth, kHeight);
  const ExifMaker intel(false), motorola(true);
  // These pixel sizes are untrue of the 48 by 32 picture, so they must be seen to change, while
  // the date must not.
  const std::vector<Tag> exif_dir = {intel.Ascii(kDateTimeOriginal, "2024:05:01 06:30:00"),
                                     intel.Short(kColorSpace, 1), intel.Long(kPixelX, 4000),
                                     intel.Long(kPixelY, 3000)};
  const std::vector<Tag> ifd0 = {
      intel.Ascii(kMake, "Camera maker"),  intel.Short(kOrientation, 6),
      intel.Rational(kXResolution, 72, 1), intel.Rational(kYResolution, 72, 1),
      intel.Short(kResolutionUnit, 2),     intel.Undefined(kMakerNote, Bytes(40, 0x4D))};
  const Bytes camera = intel.Payload(ifd0, exif_dir);
  const std::vector<unsigned> kept = {kMake, kOrientation, kMakerNote, kDateTimeOriginal};
  // No resolution at all: the first directory is added to.
  const Bytes no_resolution =
      motorola.Payload({motorola.Ascii(kMake, "Scanner"), motorola.Short(kOrientation, 1)},
                       {motorola.Short(kPixelX, 10), motorola.Short(kPixelY, 10)});
  // A CMYK photo's: uncalibrated colours, PixelXDimension of a type no
  // reader takes for it.
  const Bytes cmyk_exif =
      intel.Payload({intel.Rational(kXResolution, 300, 1), intel.Rational(kYResolution, 300, 1)},
                    {intel.Short(kColorSpace, 0xFFFF), intel.Rational(kPixelX, 4000, 1),
                     intel.Short(kPixelY, 3000)});
  const std::vector<Bytes> xmp = ExtendedXmp();
  // Builds the same block at a given resolution, so the expected payload differs from the source's
  // in the resolution's bytes alone: 00 48 for 72 becomes 01 2C for 300.
  auto app13_at = [](unsigned dpi) {
    return Photoshop(Join({Resource(0x03ED, ResolutionInfo(dpi)), Resource(0x0404, Iptc())}));
  };
  const Bytes app13 = app13_at(72);

  auto jpeg = [&](const Bytes& exif, int jfif_dpi, bool with_rest) {
    JpegOptions o;
    o.density_unit = jfif_dpi ? 1 : 0;
    o.x_density = o.y_density = jfif_dpi ? jfif_dpi : 1;
    o.markers.emplace_back(JPEG_APP0 + 1, exif);
    if (with_rest) {
      for (const Bytes& p : xmp) o.markers.emplace_back(JPEG_APP0 + 1, p);
      o.markers.emplace_back(JPEG_APP0 + 13, app13);
    }
    return imagefiles::MakeJPEGWith(image, o);
  };
  auto expect = [&](int x, std::vector<unsigned> kept_tags) {
    Expected e;
    e.x = e.y = x;
    e.pixel_x = kWidth, e.pixel_y = kHeight, e.colour_space = 1;
    e.kept = std::move(kept_tags);
    return e;
  };
  Expected everything = expect(300, kept);
  everything.xmp = xmp;
  everything.app13 = {app13_at(300)};
  everything.photoshop_dpi = 300;
  everything.exiftool = {{"IFD0:Make", "Camera maker"},
                         {"IFD0:Orientation", "6"},
                         {"ExifIFD:DateTimeOriginal", "2024:05:01 06:30:00"},
                         {"XMP-dc:Title", "Standard"},
                         {"XMP-dc:Description", std::string(300, 'e')}};
  // With 72 dpi in JFIF, EXIF and Photoshop and no dpi asked, the resolution entries can stay byte
  // for byte, so they join the tags kept. The pixel sizes still have to change.
  Expected as_it_was = expect(72, {kMake, kOrientation, kMakerNote, kDateTimeOriginal, kXResolution,
                                   kYResolution, kResolutionUnit, kColorSpace});
  as_it_was.xmp = xmp;
  as_it_was.app13 = {app13};
  as_it_was.photoshop_dpi = 72;
  as_it_was.exiftool = everything.exiftool;
  Expected added = expect(200, {kMake, kOrientation});
  added.colour_space = -1;

  Expected cmyk;
  cmyk.x = cmyk.y = 300;
  cmyk.pixel_x = -1;  // dropped
  cmyk.pixel_y = kHeight;
  // The pixels are sRGB after the conversion, so the source's 0xFFFF would be untrue and must
  // become 1.
  cmyk.colour_space = 1;
  auto inks = [](int x, int y) {
    return std::array<std::uint8_t, 4>{std::uint8_t(x * 5), std::uint8_t(y * 7), 60, 20};
  };
  JpegOptions cmyk_options;
  cmyk_options.markers.emplace_back(JPEG_APP0 + 1, cmyk_exif);

  // So full that a copy of its first directory does not fit in the marker:
  // the resolution it cannot say it does not say at all.
  const Bytes full = intel.Payload(
      {intel.Ascii(kMake, "Camera maker"), intel.Undefined(kMakerNote, Bytes(65400, 0x4D))}, {});
  // A marker's length field counts its own 2 bytes, which leaves 65533 for the payload. `full` is
  // 65458 bytes, 75 short of that; a directory of its two entries and three for the resolution
  // would take 66 bytes, and two rationals 16 more.
  ASSERT_LE(full.size(), 65533u);
  Expected no_room;
  // The JFIF header still gets the 200 dpi asked, while the EXIF data stays silent about a
  // resolution.
  no_room.x = no_room.y = 200;
  no_room.exif_resolution = false;
  no_room.kept = {kMake, kMakerNote};

  const Case cases[] = {
      {"a camera's JPEG, 300 dpi asked", jpeg(camera, 72, true), 300, camera, everything},
      {"EXIF with no room for a resolution, 200 dpi asked", jpeg(full, 0, false), 200, full,
       no_room},
      {"a camera's JPEG as it is", jpeg(camera, 72, true), 0, camera, as_it_was},
      {"JFIF 96 dpi, EXIF 72: JFIF's, in both", jpeg(camera, 96, false), 0, camera,
       expect(96, kept)},
      {"EXIF without a resolution, 200 dpi asked", jpeg(no_resolution, 0, false), 200,
       no_resolution, added},
      {"CMYK made sRGB", imagefiles::MakeCmykJPEGWith(kWidth, kHeight, inks, cmyk_options), 0,
       cmyk_exif, cmyk},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(ConvFileMetadataTest, PngMetadataGoesAlongWhereverItLies) {
  const Image image = imagefiles::Pattern(kWidth, kHeight);
  const ExifMaker intel(false);
  const Bytes exif =
      intel.Payload({intel.Short(kOrientation, 3), intel.Rational(kXResolution, 300, 1),
                     intel.Rational(kYResolution, 300, 1), intel.Short(kResolutionUnit, 2)},
                    {intel.Long(kPixelX, 999), intel.Long(kPixelY, 666)});
  const Bytes tiff(exif.begin() + 6, exif.end());
  const std::string packet = Packet(
      "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>From a PNG</rdf:li></rdf:Alt></dc:title>");
  // A PNG names its XMP by the chunk's keyword; in the JPEG the same packet must have the APP1
  // name in front.
  const Bytes xmp = Named(kXmpName, packet);
  const Bytes resources = Join({Resource(0x03ED, ResolutionInfo(72)), Resource(0x0404, Iptc())});
  auto png = [&](std::uint32_t per_metre, const std::vector<Bytes>& before,
                 const std::vector<Bytes>& after) {
    imagefiles::PngLayout layout;
    layout.per_metre = per_metre;
    const Bytes plain = imagefiles::MakePNG(kWidth, kHeight, layout, image.pixels);
    // One list goes before the first IDAT, the other before IEND, where a reader that stops after
    // the pixels would miss it.
    return WithChunks(WithChunks(plain, before, false), after, true);
  };
  auto expect = [&](int x) {
    Expected e;
    e.x = e.y = x;
    e.pixel_x = kWidth, e.pixel_y = kHeight;
    e.kept = {kOrientation};
    return e;
  };

  Expected after_image = expect(300);
  after_image.xmp = {xmp};
  after_image.exiftool = {{"IFD0:Orientation", "3"}, {"XMP-dc:Title", "From a PNG"}};
  // pHYs gives 96 dpi (3780 per metre), and the EXIF data is made to say so.
  Expected raw = expect(96);
  raw.xmp = {xmp};
  // The raw IPTC profile holds bare datasets, so in the JPEG they must be wrapped in resource
  // 0x0404 of a Photoshop block. No resolution resource is added to it.
  raw.app13 = {Photoshop(Resource(0x0404, Iptc()))};
  raw.photoshop_dpi = 0;  // IPTC alone: no resolution to read
  // The source gives the IPTC data twice, in the 8bim profile and on its own, and the JPEG must
  // have it once. The 150 dpi asked replaces both EXIF's 300 and the 72 in the resources.
  Expected photoshop = expect(150);
  photoshop.xmp = {xmp};
  photoshop.app13 = {
      Photoshop(Join({Resource(0x03ED, ResolutionInfo(150)), Resource(0x0404, Iptc())}))};
  photoshop.photoshop_dpi = 150;

  const Case cases[] = {
      {"eXIf after the image data, XMP in iTXt before it",
       png(0, {IText("XML:com.adobe.xmp", packet, false)}, {Chunk("eXIf", tiff)}), 0, exif,
       after_image},
      {"raw profiles in zTXt and tEXt after the image data",
       png(3780, {},
           {ZText("Raw profile type exif", RawProfile("exif", exif)),
            ZText("Raw profile type iptc", RawProfile("iptc", Iptc())),
            Text("Raw profile type xmp", RawProfile("xmp", Bytes(packet.begin(), packet.end())))}),
       0, exif, raw},
      {"compressed iTXt XMP and Photoshop resources after the image data, 150 dpi asked",
       png(0, {Chunk("eXIf", tiff)},
           {IText("XML:com.adobe.xmp", packet, true),
            ZText("Raw profile type 8bim", RawProfile("8bim", resources)),
            ZText("Raw profile type iptc", RawProfile("iptc", Iptc()))}),
       150, exif, photoshop},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
