/*
 * Makes test images, encodes them and examines the results. Pixel functions fill an Image or feed
 * an encoder directly: BMP bytes are laid out by hand, PNG goes through libpng, and the JPEG
 * makers share one libjpeg routine, Compress. For the way back, DecodeWithDjpeg runs an external
 * decoder on a file, while ReadMarkers walks a JPEG's segments in memory without decoding pixels.
 * PSNR and MaxDifference then compare two images sample by sample.
 */
#include "testing/images/image_files.h"

#include <jpeglib.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace imagefiles {
namespace {

// BMP fields are little-endian, so the low byte goes first; JPEG segments are the other way round
// and are read with BigEndian16.
void PutU16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
int BigEndian16(const Bytes& b, std::size_t at) { return b.at(at) << 8 | b.at(at + 1); }

}  // namespace

// Calls colour once per pixel, left to right and top row first, which is the order Image stores.
// The colour has three values, so channels must not exceed 3; with 1, the first value alone is
// kept.
Image MakeImage(int width, int height, int channels,
                const std::function<std::array<std::uint8_t, 3>(int x, int y)>& colour) {
  Image image{width, height, channels, {}};
  image.pixels.reserve(std::size_t(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto c = colour(x, y);
      for (int i = 0; i < channels; ++i) image.pixels.push_back(c[i]);
    }
  return image;
}

Image Pattern(int width, int height, int channels) {
  // A width or height of 1 would make these divisors zero. Otherwise they are the last coordinate,
  // so each ramp ends at exactly 255.
  const int wx = width > 1 ? width - 1 : 1, hy = height > 1 ? height - 1 : 1;
  return MakeImage(width, height, channels, [=](int x, int y) {
    auto r = static_cast<std::uint8_t>(x * 255 / wx);
    auto g = static_cast<std::uint8_t>(y * 255 / hy);
    auto b = static_cast<std::uint8_t>((x + 2 * y) * 255 / (wx + 2 * hy));
    // Grey images take the first channel: make it depend on both axes.
    if (channels == 1) r = static_cast<std::uint8_t>((3 * x * 255 / wx + y * 255 / hy) / 4);
    return std::array<std::uint8_t, 3>{r, g, b};
  });
}

// A mismatch is reported as a test failure without stopping the test, and differing or empty pixel
// data scores 0, the worst result. If every sample is off by 1, the mean square error is 1 and the
// result is about 48.1 dB.
double PSNR(const Image& a, const Image& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.channels, b.channels);
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    double d = double(a.pixels[i]) - double(b.pixels[i]);
    sum += d * d;
  }
  if (sum == 0) return 999;
  double mse = sum / double(a.pixels.size());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

Bytes MakeBMP(int width, int height, const BmpLayout& layout,
              const std::function<std::uint32_t(int x, int y)>& raw) {
  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
  // 3 words, so 12 bytes.
  const std::size_t stride = (std::size_t(width) * layout.bits + 31) / 32 * 4;
  const bool bitfields = layout.compression == 3 || layout.compression == 6;
  // A 40-byte header has no room for the channel masks, so they follow it as extra bytes, three or
  // four of 4 bytes each. Larger headers hold them as fields and need no extra space.
  const std::size_t masks =
      bitfields && layout.info_size == 40 ? (layout.compression == 6 ? 16 : 12) : 0;
  const std::size_t offset = 14 + layout.info_size + masks + 4 * layout.palette.size();
  // Zero filling matters: row padding and unset header fields stay 0, and the 1- and 4-bit cases
  // below OR their pixels into the bytes.
  Bytes b(offset + stride * height + layout.icc.size(), 0);
  b[0] = 'B';
  b[1] = 'M';
  PutU32(b, 2, static_cast<std::uint32_t>(b.size()));
  PutU32(b, 10, static_cast<std::uint32_t>(offset));
  PutU32(b, 14, layout.info_size);
  PutU32(b, 18, static_cast<std::uint32_t>(width));
  // A negative height is how a BMP marks its rows as stored top first.
  PutU32(b, 22, static_cast<std::uint32_t>(layout.top_down ? -height : height));
  PutU16(b, 26, 1);
  PutU16(b, 28, static_cast<std::uint16_t>(layout.bits));
  PutU32(b, 30, layout.compression);
  PutU32(b, 34, static_cast<std::uint32_t>(stride * height));
  PutU32(b, 38, static_cast<std::uint32_t>(layout.x_per_metre));
  PutU32(b, 42, static_cast<std::uint32_t>(layout.y_per_metre));
  PutU32(b, 46, static_cast<std::uint32_t>(layout.palette.size()));
  // Offset 54 is right for every header size, since it comes directly after the first 40 header
  // bytes, whether the masks are fields or trail the header. The alpha mask follows at 54 + 12 =
  // 66.
  if (bitfields)
    for (int i = 0; i < 3; ++i) PutU32(b, 54 + 4 * i, layout.masks[i]);
  if (layout.info_size >= 56 || layout.compression == 6) PutU32(b, 66, layout.alpha_mask);
  if (layout.info_size >= 108) PutU32(b, 70, 0x73524742);  // 'sRGB'
  if (layout.info_size >= 124 && !layout.icc.empty()) {
    // Replaces the sRGB colour space written just above, as the file now brings its own profile.
    PutU32(b, 70, layout.link_profile ? 0x4C494E4B : 0x4D424544);  // 'LINK', 'MBED'
    // The profile offset counts from the start of the info header, not of the file, hence the 14
    // taken off.
    PutU32(b, 14 + 112, static_cast<std::uint32_t>(offset + stride * height - 14));
    PutU32(b, 14 + 116, static_cast<std::uint32_t>(layout.icc.size()));
    std::copy(layout.icc.begin(), layout.icc.end(), b.begin() + offset + stride * height);
  }
  std::size_t at = 14 + layout.info_size + masks;
  for (const auto& c : layout.palette) {
    b[at++] = c[2];
    b[at++] = c[1];
    b[at++] = c[0];
    b[at++] = 0;
  }
  for (int r = 0; r < height; ++r) {
    // In a bottom-up file the first stored row is the image's last: with height 4, r = 0 takes y =
    // 3.
    const int y = layout.top_down ? r : height - 1 - r;
    std::uint8_t* row = b.data() + offset + stride * r;
    for (int x = 0; x < width; ++x) {
      std::uint32_t v = raw(x, y);
      switch (layout.bits) {
        case 1:
          // The leftmost pixel takes the highest bit: x = 0 shifts by 7, x = 7 by 0, and x = 8
          // starts the next byte. At 4 bits, likewise, even x takes the high half.
          row[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - x % 8));
          break;
        case 4:
          row[x / 2] |= static_cast<std::uint8_t>((v & 15) << (x % 2 ? 0 : 4));
          break;
        case 8:
          row[x] = static_cast<std::uint8_t>(v);
          break;
        case 16:
          row[std::size_t{2} * x] = static_cast<std::uint8_t>(v);
          row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
          break;
        case 24:
          row[std::size_t{3} * x] = static_cast<std::uint8_t>(v);
          row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
          row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
          break;
        case 32:
          for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<std::uint8_t>(v >> (8 * i));
          break;
      }
    }
  }
  return b;
}

// The image must have three channels. Packing them as 0xRRGGBB makes MakeBMP's low-byte-first
// writing store B, G, R.
Bytes MakeBMP24(const Image& image, std::int32_t per_metre) {
  BmpLayout layout;
  layout.x_per_metre = layout.y_per_metre = per_metre;
  return MakeBMP(image.width, image.height, layout, [&](int x, int y) {
    const std::uint8_t* p = image.At(x, y);
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
  });
}

Bytes MakePNG(int width, int height, const PngLayout& layout, const Bytes& rows) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Sends the output to memory: libpng passes each piece to the first function, which appends it
  // to out through the io pointer. The flush function has nothing to do.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               layout.bit_depth, layout.colour_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& c : layout.palette) palette.push_back(png_color{c[0], c[1], c[2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!layout.palette_alpha.empty())
    png_set_tRNS(png, info, layout.palette_alpha.data(), int(layout.palette_alpha.size()), nullptr);
  if (layout.per_metre)
    png_set_pHYs(png, info, layout.per_metre, layout.per_metre, PNG_RESOLUTION_METER);
  if (!layout.icc.empty())
    png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, layout.icc.data(),
                 static_cast<png_uint_32>(layout.icc.size()));
  if (layout.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  // A local copy, because libpng takes this chunk's data through a non-const pointer.
  Bytes exif = layout.exif;
  if (!exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
  // The optional chunks must be set before this call, which writes those that belong ahead of the
  // image data.
  png_write_info(png, info);
  // The row length follows from width, bit depth and colour type, so rows must hold row_bytes *
  // height bytes. An interlaced image is also given as full rows; png_write_image splits it into
  // passes.
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> pointers;
  for (int y = 0; y < height; ++y)
    pointers.push_back(const_cast<png_bytep>(rows.data() + row_bytes * y));
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// Encodes one scan line at a time: fill must write width * components bytes for row y, in the
// colour space given. The order of the calls matters, as several libjpeg setters overwrite what
// earlier ones chose.
Bytes Compress(int width, int height, int components, J_COLOR_SPACE space,
               const std::function<void(int y, std::uint8_t* row)>& fill,
               const JpegOptions& options) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  // Changes the stored colour space, not the input's. It has to follow jpeg_set_defaults, which
  // picks one itself from in_color_space.
  if (options.rgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
  if (options.ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  // Setting the colour space also resets the sampling factors, so these come after it. With chroma
  // at 1x1, luma 1x1 gives 4:4:4 and 2x2 gives 4:2:0.
  cinfo.comp_info[0].h_samp_factor = options.luma_h;
  cinfo.comp_info[0].v_samp_factor = options.luma_v;
  // The option can only suppress the header. When it is true, libjpeg's own choice for the colour
  // space stands, which is no JFIF header for RGB, CMYK or YCCK.
  if (!options.jfif) cinfo.write_JFIF_header = FALSE;
  cinfo.density_unit = static_cast<UINT8>(options.density_unit);
  cinfo.X_density = static_cast<UINT16>(options.x_density);
  cinfo.Y_density = static_cast<UINT16>(options.y_density);
  cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
  cinfo.restart_in_rows = options.restart_rows;
  // The scan script depends on the number of components and the stored colour space, so both must
  // be settled by now.
  if (options.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scan line. Any
  // JFIF header is already written by then, so they land behind it.
  for (const auto& [marker, payload] : options.markers)
    jpeg_write_marker(&cinfo, marker, payload.data(), static_cast<unsigned>(payload.size()));
  if (!options.icc.empty())
    jpeg_write_icc_profile(&cinfo, options.icc.data(), static_cast<unsigned>(options.icc.size()));
  std::vector<std::uint8_t> row(std::size_t(width) * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    fill(int(cinfo.next_scanline), row.data());
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocated the buffer and leaves it to the caller; destroying the compressor does
  // not release it, so it is copied and then freed here.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace

Bytes MakeJPEGWith(const Image& image, const JpegOptions& options) {
  const std::size_t stride = std::size_t(image.width) * image.channels;
  // Image rows have no padding, so a scan line is one straight copy of width * channels bytes.
  return Compress(
      image.width, image.height, image.channels, image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB,
      [&](int y, std::uint8_t* row) { std::memcpy(row, image.At(0, y), stride); }, options);
}

Bytes MakeJPEG(const Image& image, int density_unit, int x_density, int y_density) {
  JpegOptions options;
  options.density_unit = density_unit;
  options.x_density = x_density;
  options.y_density = y_density;
  return MakeJPEGWith(image, options);
}

Bytes MakeCmykJPEGWith(int width, int height,
                       const std::function<std::array<std::uint8_t, 4>(int x, int y)>& cmyk,
                       const JpegOptions& options) {
  return Compress(
      width, height, 4, JCS_CMYK,
      [&](int y, std::uint8_t* row) {
        for (int x = 0; x < width; ++x) {
          auto ink = cmyk(x, y);
          // Full ink is stored as 0 and no ink as 255. With ycck set, libjpeg converts these
          // inverted values.
          for (int i = 0; i < 4; ++i) row[4 * x + i] = static_cast<std::uint8_t>(255 - ink[i]);
        }
      },
      options);
}

Bytes MakeCmykJPEG(int width, int height,
                   const std::function<std::array<std::uint8_t, 4>(int x, int y)>& cmyk) {
  return MakeCmykJPEGWith(width, height, cmyk, JpegOptions{});
}

Image DecodeWithDjpeg(const std::string& jpeg_path, bool strict) {
  const std::string out_path = jpeg_path + ".pnm";
  std::vector<std::string> args = {"djpeg", "-pnm", "-outfile", out_path, jpeg_path};
  // Goes in right after the program name, and before argv is built, because argv points into the
  // strings of args.
  if (strict) args.insert(args.begin() + 1, "-strict");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot run djpeg";
    return {};
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "djpeg failed on " << jpeg_path;
    return {};
  }
  Bytes pnm = testutil::ReadFile(out_path);
  std::remove(out_path.c_str());

  // "P5" or "P6", width, height, maxval, one whitespace byte, samples.
  std::string head(pnm.begin(), pnm.begin() + std::min<std::size_t>(pnm.size(), 64));
  std::istringstream in(head);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // The stream stops just behind the maxval digits, and one whitespace byte separates them from
  // the samples. For "P6\n4 2\n255\n" tellg is 10 and the samples start at 11; 4 x 2 pixels then
  // need 24 bytes, so at least 35 in all.
  const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
  Image image{width, height, magic == "P5" ? 1 : 3, {}};
  const std::size_t count = std::size_t(width) * height * image.channels;
  if ((magic != "P5" && magic != "P6") || maxval != 255 || pnm.size() < start + count) {
    ADD_FAILURE() << "unexpected djpeg output for " << jpeg_path;
    return {};
  }
  image.pixels.assign(pnm.begin() + start, pnm.begin() + start + count);
  return image;
}

// Returns the defaults when the data does not begin with the FF D8 start marker. Later trouble
// ends the walk and keeps what was gathered so far.
JpegMarkers ReadMarkers(const Bytes& b) {
  JpegMarkers m;
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return m;
  std::size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xFF) {
    const int marker = b[i + 1];
    // Extra FF bytes may pad the space before a marker; stepping over one at a time leaves i on
    // the last FF.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const std::size_t length = BigEndian16(b, i + 2);
    if (length < 2 || i + 2 + length > b.size()) break;
    // The length counts its own two bytes but not the marker's two. A segment at i = 2 with length
    // 16 has its payload from 6 and ends at 20.
    const std::size_t seg = i + 4, end = i + 2 + length;
    if (marker == 0xE0 && length >= 16 && std::memcmp(&b[seg], "JFIF\0", 5) == 0) {
      m.jfif = true;
      // The unit follows the five identifier bytes and two version bytes.
      m.density_unit = b[seg + 7];
      m.x_density = BigEndian16(b, seg + 8);
      m.y_density = BigEndian16(b, seg + 10);
    } else if (marker >= 0xC0 && marker <= 0xC2) {
      // The payload is a precision byte, height, width and a component count, then three bytes per
      // component, of which the middle one holds the sampling factors: 0x21 is 2 across and 1
      // down.
      m.sof = marker;
      m.height = BigEndian16(b, seg + 1);
      m.width = BigEndian16(b, seg + 3);
      for (int c = 0; c < b[seg + 5]; ++c)
        m.sampling.push_back(b.at(seg + 6 + std::size_t{3} * c + 1));
    } else if (marker == 0xC4) {
      // One segment may hold several tables. Each is a class and id byte, 16 counts and as many
      // values as the counts add up to, so a table with 12 values takes 29 bytes.
      for (std::size_t p = seg; p + 17 <= end;) {
        std::size_t values = 0;
        for (int k = 1; k <= 16; ++k) values += b[p + k];
        m.huffman.emplace_back(b[p], Bytes(b.begin() + p + 1, b.begin() + p + 17 + values));
        p += 17 + values;
      }
    } else if (marker == 0xDA) {
      // Compressed data without a length field follows the scan header, so stepping by segments
      // cannot go on; this break leaves the while loop.
      break;
    }
    i = end;
  }
  return m;
}

}  // namespace imagefiles

namespace imagefiles {

int MaxDifference(const Image& a, const Image& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  // Two bytes differ by at most 255, so 999 exceeds any real result and fails a check against a
  // tolerance. Two empty images give 0.
  if (a.pixels.size() != b.pixels.size()) return 999;
  int most = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return most;
}

}  // namespace imagefiles
