// ConvFile on several threads: a baseline JPEG encoded in strips by the
// worker pool is, byte for byte, the JPEG one libjpeg encoder makes of the
// whole image with a restart marker every 64 rows, whatever the number of
// threads, and djpeg -strict reads it without a warning. The pool is shared
// by conversions running at once, falls back to the calling thread when no
// thread starts, and a source that shrinks or is written to while it is
// read is an error on one thread and on several.
#include <lcms2.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "ridariv/encode/jpeg_encoder.h"
#include "ridariv/encode/worker_pool.h"
#include "ridariv/io/posix_calls.h"
#include "ridariv/ridariv.h"
#include "testing/faults/sibling_fault_injector.h"
#include "testing/images/decode_jpeg.h"
#include "testing/images/image_files.h"
#include "testing/named_threads.h"
#include "testing/test_util.h"

namespace {

// The pool's threads in this process, by their name, once as many as
// `expected` (a stopped pool's threads take a moment to leave /proc).
int PoolThreads(int expected) {
  return testutil::ThreadsNamedOnceSettled("ridariv-encode", expected);
}

using imagefiles::Image;
using testutil::Bytes;
using Colour = std::array<std::uint8_t, 3>;

constexpr int kQuality = 85;
constexpr int kDpi = 300;

// Gradients under noise, so that every block has work for the entropy
// coder, and no strip is like another.
Image Photo(int width, int height, int channels = 3) {
  return imagefiles::MakeImage(width, height, channels, [=](int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
    h ^= h >> 15;
    h *= 0x2c1b3c6dU;
    const int n = int(h >> 27) - 16;
    auto clamp = [](int v) { return std::uint8_t(std::min(255, std::max(0, v))); };
    return Colour{clamp(x * 255 / width + n), clamp(y * 255 / height - n),
                  clamp((x ^ y) % 199 + n)};
  });
}

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// The JPEG that one libjpeg encoder makes of `image` with ConvFile's
// settings: quality, subsampling, the dpi in the JFIF header, and, for an
// image taller than 64 rows, a restart marker every 64 rows (libjpeg's
// restart_in_rows counts MCU rows: 16 image rows at 4:2:0, 8 otherwise).
Bytes EncodeWhole(const Image& image, int subsampling, bool optimise) {
  jpeg_compress_struct cinfo;
  JpegError errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
  };
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    ADD_FAILURE() << "libjpeg failed";
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = JDIMENSION(image.width);
  cinfo.image_height = JDIMENSION(image.height);
  cinfo.input_components = image.channels;
  cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  const bool grey = image.channels == 1 || subsampling == RIDARIV_SUBSAMPLING_GREY;
  if (grey) {
    jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  } else {
    cinfo.comp_info[0].h_samp_factor = subsampling == RIDARIV_SUBSAMPLING_444 ? 1 : 2;
    cinfo.comp_info[0].v_samp_factor = subsampling == RIDARIV_SUBSAMPLING_420 ? 2 : 1;
  }
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  cinfo.density_unit = 1;
  cinfo.X_density = cinfo.Y_density = kDpi;
  cinfo.optimize_coding = optimise ? TRUE : FALSE;
  const int mcu_rows = !grey && subsampling == RIDARIV_SUBSAMPLING_420 ? 16 : 8;
  if (image.height > 64) cinfo.restart_in_rows = 64 / mcu_rows;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(image.width) * image.channels;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes jpeg(out, out + size);
  std::free(out);
  return jpeg;
}

// How many restart markers the entropy-coded data holds (0xFF then
// 0xD0..0xD7; stuffed bytes are 0xFF 0x00).
int RestartMarkers(const Bytes& jpeg) {
  int count = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) ++count;
  return count;
}

class ConvFileThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { ridariv::SetParallelMinimum(0); }
  void TearDown() override {
    ridariv::SetParallelMinimum(ridariv::kParallelMinimumPixels);
    ridariv::SetEncodeThreads(0);
  }

  int Convert(const std::string& source, const std::string& dest, int subsampling, int flags = 0) {
    CPictureLibrary library;
    return library.ConvFile(const_cast<char*>(source.c_str()), const_cast<char*>(dest.c_str()),
                            RIDARIV_CONVERT_JPEG, kDpi, subsampling, flags, kQuality);
  }
  // `source`'s bytes converted on `threads` threads.
  Bytes ConvertOn(int threads, const Bytes& source, int subsampling, int flags = 0) {
    ridariv::SetEncodeThreads(threads);
    testutil::WriteFile(source_, source);
    std::remove(dest_.c_str());
    EXPECT_EQ(Convert(source_, dest_, subsampling, flags), RIDARIV_OK);
    return testutil::ReadFile(dest_);
  }

  testutil::TempDir dir_;
  std::string source_ = dir_.File("source");
  std::string dest_ = dir_.File("out.jpg");
};

struct Shape {
  const char* name;
  int width, height, subsampling, threads;
};

const Shape kShapes[] = {
    {"1003 x 777, 4:2:0, partial MCUs both ways", 1003, 777, RIDARIV_SUBSAMPLING_420, 8},
    {"1000 x 777, 4:2:0, an odd number of luma blocks across", 1000, 777, RIDARIV_SUBSAMPLING_420,
     3},
    {"640 x 480, 4:2:2", 640, 480, RIDARIV_SUBSAMPLING_422, 4},
    {"333 x 200, 4:4:4", 333, 200, RIDARIV_SUBSAMPLING_444, 2},
    {"257 x 300, grey", 257, 300, RIDARIV_SUBSAMPLING_GREY, 5},
    {"64 x 64, one strip", 64, 64, RIDARIV_SUBSAMPLING_420, 4},
    {"90 x 65, a last strip of one row", 90, 65, RIDARIV_SUBSAMPLING_420, 2},
    {"100 x 130, more threads than strips", 100, 130, RIDARIV_SUBSAMPLING_444, 16},
    {"9 x 1000, narrower than an MCU", 9, 1000, RIDARIV_SUBSAMPLING_420, 6},
    {"1500 x 1100, 4:2:0, on every core", 1500, 1100, RIDARIV_SUBSAMPLING_420, 0},
};

// Baseline output, and optimised output, whose tables are made from the
// symbols of all the strips: the same as libjpeg's own optimisation.
TEST_F(ConvFileThreadsTest, StripsJoinedAreTheWholeImageEncodedOnce) {
  for (const Shape& s : kShapes) {
    for (const bool optimise : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (optimise ? ", optimised" : ", baseline"));
      const Image image = Photo(s.width, s.height);
      const Bytes expected = EncodeWhole(image, s.subsampling, optimise);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(RestartMarkers(expected), (s.height - 1) / 64);
      const Bytes bmp = imagefiles::MakeBMP24(image);
      const int flags = optimise ? RIDARIV_FLAG_OPTIMIZE : 0;
      EXPECT_EQ(ConvertOn(s.threads, bmp, s.subsampling, flags), expected);
      const Image decoded = imagefiles::DecodeWithDjpeg(dest_, true);
      EXPECT_EQ(decoded.width, s.width);
      EXPECT_EQ(decoded.height, s.height);
      EXPECT_EQ(ConvertOn(1, bmp, s.subsampling, flags), expected);
    }
  }
}

// An sRGB profile made with lcms2, and an EXIF payload with an empty IFD.
Bytes SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}
// An RLE8 BMP of the palette indices index(x, y): runs of equal indices,
// stored bottom-up, each row ended by an end of line.
Bytes Rle8Bmp(int width, int height, const std::function<std::uint8_t(int, int)>& index) {
  imagefiles::BmpLayout layout;
  layout.bits = 8;
  layout.compression = 1;
  for (int i = 0; i < 256; ++i)
    layout.palette.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
  Bytes bmp = imagefiles::MakeBMP(width, height, layout, [](int, int) { return 0u; });
  bmp.resize(testutil::U32(bmp, 10));
  const std::size_t pixels = bmp.size();
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width;) {
      int run = 1;
      while (x + run < width && run < 255 && index(x + run, y) == index(x, y)) ++run;
      bmp.push_back(std::uint8_t(run));
      bmp.push_back(index(x, y));
      x += run;
    }
    bmp.insert(bmp.end(), {0, 0});
  }
  bmp.insert(bmp.end(), {0, 1});
  auto put32 = [&](std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = std::uint8_t(v >> (8 * i));
  };
  put32(2, bmp.size());
  put32(34, bmp.size() - pixels);
  return bmp;
}

// EXIF data that says kDpi already, and so goes as it is.
// clang-format off
const Bytes kExif = {
    'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // the header
    3, 0,                                                   // three entries
    0x1A, 1, 5, 0, 1, 0, 0, 0, 50, 0, 0, 0,                 // XResolution at 50
    0x1B, 1, 5, 0, 1, 0, 0, 0, 58, 0, 0, 0,                 // YResolution at 58
    0x28, 1, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,                  // in inches
    0, 0, 0, 0,                                             // no next directory
    kDpi & 0xFF, kDpi >> 8, 0, 0, 1, 0, 0, 0,               // kDpi / 1
    kDpi & 0xFF, kDpi >> 8, 0, 0, 1, 0, 0, 0};
// clang-format on

// Sources read in order (PNG, JPEG, RLE) and BMPs that are converted rather
// than encoded from their bytes: the strips are read one after another
// while others are encoded, and the file is the one-thread file. The
// profile and EXIF go once into the headers.
TEST_F(ConvFileThreadsTest, EverySourceKindGivesTheSameFileOnOneThreadOrMany) {
  const Image rgb = Photo(700, 450), grey = Photo(300, 200, 1);
  const Bytes icc = SrgbProfile();
  imagefiles::JpegOptions with_markers;
  with_markers.markers = {{JPEG_APP0 + 1, kExif}};
  with_markers.icc = icc;
  imagefiles::PngLayout png_rgb, png_grey, png_interlaced;
  png_grey.colour_type = 0;
  png_interlaced.interlaced = true;
  png_rgb.icc = icc;
  imagefiles::BmpLayout bits16;
  bits16.bits = 16;
  struct Case {
    const char* name;
    Bytes source;
    int subsampling;
    bool carries_markers;
  };
  const Case cases[] = {
      {"PNG with a profile", imagefiles::MakePNG(rgb.width, rgb.height, png_rgb, rgb.pixels),
       RIDARIV_SUBSAMPLING_420, false},
      {"grey PNG", imagefiles::MakePNG(grey.width, grey.height, png_grey, grey.pixels),
       RIDARIV_SUBSAMPLING_444, false},
      {"interlaced PNG", imagefiles::MakePNG(rgb.width, rgb.height, png_interlaced, rgb.pixels),
       RIDARIV_SUBSAMPLING_422, false},
      {"JPEG with EXIF and a profile", imagefiles::MakeJPEGWith(rgb, with_markers),
       RIDARIV_SUBSAMPLING_420, true},
      {"RLE8 BMP",
       Rle8Bmp(rgb.width, rgb.height, [](int x, int y) { return std::uint8_t(x / 7 + y / 5); }),
       RIDARIV_SUBSAMPLING_420, false},
      {"16-bit BMP",
       imagefiles::MakeBMP(rgb.width, rgb.height, bits16,
                           [&](int x, int y) { return (x * 37u + y * 1024u) & 0x7FFF; }),
       RIDARIV_SUBSAMPLING_444, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes one = ConvertOn(1, c.source, c.subsampling);
    ASSERT_FALSE(one.empty());
    EXPECT_GT(RestartMarkers(one), 0);
    EXPECT_EQ(ConvertOn(7, c.source, c.subsampling), one);
    imagefiles::DecodeWithDjpeg(dest_, true);
    const testutil::JpegMetadata metadata = testutil::ReadJpegMetadata(one);
    if (c.carries_markers) {
      EXPECT_EQ(metadata.icc, icc);
      ASSERT_EQ(metadata.app1.size(), 1u);
      EXPECT_EQ(metadata.app1[0], kExif);
    }
  }
}

TEST_F(ConvFileThreadsTest, NoThreadStartsAndTheCallerEncodesAlone) {
  using ridariv::posix::Call;
  const Image image = Photo(500, 400);
  const Bytes bmp = imagefiles::MakeBMP24(image);
  const Bytes expected = EncodeWhole(image, RIDARIV_SUBSAMPLING_420, false);
  struct Case {
    const char* name;
    Call call;
    int threads;
  };
  for (const Case& c : {Case{"pthread_create fails", Call::pthread_create, 4},
                        Case{"the cores cannot be counted", Call::sched_getaffinity, 0}}) {
    SCOPED_TRACE(c.name);
    ridariv::StopWorkerPool();
    siblings::faults::SiblingFaultInjector faults;
    faults.FailCall(c.call, 1, EAGAIN, true);
    EXPECT_EQ(ConvertOn(c.threads, bmp, RIDARIV_SUBSAMPLING_420), expected);
    EXPECT_GT(faults.Calls(c.call), 0);
    EXPECT_EQ(PoolThreads(0), 0);
  }
  // Once threads start again, they are used.
  ridariv::StopWorkerPool();
  EXPECT_EQ(ConvertOn(4, bmp, RIDARIV_SUBSAMPLING_420), expected);
  EXPECT_EQ(PoolThreads(3), 3);
  ridariv::StopWorkerPool();
  EXPECT_EQ(PoolThreads(0), 0);
}

// By default the pool has one thread fewer than the cores the process may
// run on (its affinity mask, as nproc counts them), so that with the caller
// a conversion runs on every core: 14 on this project's 15 cores, one on two.
TEST_F(ConvFileThreadsTest, ThePoolHasOneThreadFewerThanTheCores) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const Bytes bmp = imagefiles::MakeBMP24(Photo(500, 400));
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  for (std::size_t cores : {cpus.size(), std::size_t(2), std::size_t(1)}) {
    if (cores > cpus.size()) continue;
    SCOPED_TRACE(testing::Message() << cores << " cores");
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < cores; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    ridariv::StopWorkerPool();
    ConvertOn(0, bmp, RIDARIV_SUBSAMPLING_420);
    const int expected = std::min<int>(int(cores) - 1, ridariv::kMaxPoolThreads);
    EXPECT_EQ(PoolThreads(expected), expected);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  ridariv::StopWorkerPool();
}

// Several host threads converting at once share one pool: the process never
// holds more than the pool's threads, and every file is the one a serial run
// makes.
TEST_F(ConvFileThreadsTest, ConcurrentConversionsShareOnePool) {
  constexpr int kCalls = 6;
  constexpr int kThreads = 4;
  ridariv::StopWorkerPool();
  std::vector<std::string> sources, serial, parallel;
  for (int i = 0; i < kCalls; ++i) {
    sources.push_back(dir_.File("s" + std::to_string(i)));
    serial.push_back(dir_.File("a" + std::to_string(i) + ".jpg"));
    parallel.push_back(dir_.File("b" + std::to_string(i) + ".jpg"));
    testutil::WriteFile(sources[i], imagefiles::MakeBMP24(Photo(300 + 40 * i, 400 - 30 * i)));
  }
  ridariv::SetEncodeThreads(kThreads);
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(Convert(sources[i], serial[i], i % 4), RIDARIV_OK);
  std::vector<int> results(kCalls, 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&, i] { results[i] = Convert(sources[i], parallel[i], i % 4); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(PoolThreads(kThreads - 1), kThreads - 1);
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(results[i], RIDARIV_OK);
    EXPECT_EQ(testutil::ReadFile(parallel[i]), testutil::ReadFile(serial[i])) << i;
  }
}

// The rows of a PNG 22000 pixels across are decoded into memory mapped for
// each thread (large buffers come from mmap): the nth mapping failing, in
// whichever thread asked for it, ends the conversion with
// RIDARIV_E_NO_MEMORY and no file.
TEST_F(ConvFileThreadsTest, MemoryRunningOutInOneThreadIsAnError) {
  using ridariv::posix::Call;
  const Image image = Photo(22000, 6 * 64);
  testutil::WriteFile(source_, imagefiles::MakePNG(image.width, image.height,
                                                   imagefiles::PngLayout{}, image.pixels));
  ridariv::StopWorkerPool();
  ridariv::SetEncodeThreads(4);
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("mapping " + std::to_string(nth));
    int rc = 1;
    bool fired = false;
    {
      siblings::faults::SiblingFaultInjector faults;
      faults.FailCall(Call::mmap, nth, ENOMEM);
      rc = Convert(source_, dest_, RIDARIV_SUBSAMPLING_420);
      fired = faults.Fired();
    }
    EXPECT_EQ(rc, fired ? RIDARIV_E_NO_MEMORY : RIDARIV_OK);
    EXPECT_EQ(testutil::Exists(dest_), !fired);
    std::remove(dest_.c_str());
    EXPECT_EQ(dir_.List(), (std::set<std::string>{"source"}));
    if (nth == 1) {
      EXPECT_TRUE(fired);
    }
  }
  // The pool goes on after a failed conversion.
  EXPECT_EQ(PoolThreads(3), 3);
}

// A pread that, at its nth call, first cuts the source file to half, or
// writes into its middle.
std::atomic<int> g_preads{0};
int g_change_at = 0;
bool g_shrink = false;
std::string* g_changed_path = nullptr;

ssize_t ChangingPread(int fd, void* buffer, size_t count, off_t offset) {
  if (++g_preads == g_change_at) {
    struct stat st;
    if (stat(g_changed_path->c_str(), &st) == 0) {
      if (g_shrink) {
        EXPECT_EQ(truncate(g_changed_path->c_str(), st.st_size / 2), 0);
      } else {
        // Another writer, a little later: the file's time moves on.
        timespec pause{0, 20'000'000};
        nanosleep(&pause, nullptr);
        std::FILE* f = std::fopen(g_changed_path->c_str(), "r+b");
        EXPECT_TRUE(f && std::fseek(f, st.st_size / 2, SEEK_SET) == 0 &&
                    std::fputc(0x5A, f) != EOF);
        if (f) std::fclose(f);
      }
    }
  }
  return ridariv::posix::Default_pread()(fd, buffer, count, offset);
}

// Cut short, the file cannot be read to its end; written to, what was read
// may be part old, part new. Either way no JPEG is written.
TEST_F(ConvFileThreadsTest, ASourceThatChangesWhileItIsReadIsAnError) {
  const Image image = Photo(900, 700);
  imagefiles::PngLayout png;
  png.colour_type = 2;
  imagefiles::JpegOptions jpeg;
  jpeg.quality = 100;
  struct Case {
    const char* name;
    Bytes source;
  };
  const Case cases[] = {
      {"BMP", imagefiles::MakeBMP24(image)},
      {"PNG", imagefiles::MakePNG(image.width, image.height, png, image.pixels)},
      {"JPEG", imagefiles::MakeJPEGWith(image, jpeg)},
  };
  for (const Case& c : cases) {
    for (const bool shrink : {true, false}) {
      for (int threads : {1, 4}) {
        SCOPED_TRACE(std::string(c.name) + (shrink ? " cut short" : " written to") + " on " +
                     std::to_string(threads) + " threads");
        ridariv::SetEncodeThreads(threads);
        testutil::WriteFile(source_, c.source);
        // The headers are read by the first reads: the pixels change.
        g_preads = 0;
        g_change_at = 3;
        g_shrink = shrink;
        g_changed_path = &source_;
        ridariv::posix::table().pread.store(&ChangingPread);
        const int rc = Convert(source_, dest_, RIDARIV_SUBSAMPLING_420);
        ridariv::posix::RestoreDefaults();
        EXPECT_GE(g_preads, g_change_at);
        EXPECT_EQ(rc, RIDARIV_E_OPEN_SOURCE);
        EXPECT_EQ(dir_.List(), (std::set<std::string>{"source"}));
      }
    }
  }
}

}  // namespace
