// The picture library's source readers: the input, as a BMP, PNG or JPEG
// file, converted to a JPEG file by CPictureLibrary::ConvFile with the
// library's own size limits in force.
//
// The settings (dpi, subsampling, flags, quality, and one thread or three)
// are picked from a hash of the whole input, so that no byte of the file is
// set aside for them. On three threads, any image taller than one strip is
// encoded in strips on the worker pool, however small. Large legal JPEG
// frames and RLE bitmaps are skipped (see IsLargeLegalJpeg).
//
// Checked after each call: the result is one of the documented codes (and
// never a parameter or conversion error, as the settings are valid); on
// success the destination is a JPEG that libjpeg decodes whole, and otherwise
// there is none; no temporary file is left and no descriptor stays open; the
// source is unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "fuzz_target.h"
#include "ridariv/encode/jpeg_encoder.h"
#include "ridariv/encode/worker_pool.h"
#include "ridariv/ridariv.h"
#include "testing/held.h"
#include "testing/images/decode_jpeg.h"
#include "testing/test_util.h"

namespace {

// Whether the input is a JPEG whose frame declares more than kMaxFuzzPixels
// pixels yet stays within the library's limits. Arithmetic coding and
// progressive end-of-band runs fill a large frame from a few hundred bytes,
// and such a file is a legal image that takes minutes at the sanitizers'
// speed; the fuzzer skips it and spends its time elsewhere. Sizes beyond the
// limits still run: they are the limits' own test.
constexpr std::uint64_t kMaxFuzzPixels = std::uint64_t{1} << 20;

bool IsLargeLegalJpeg(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return false;
  const testutil::JpegFrame frame = testutil::ReadJpegFrame(data, size);
  if (!frame.readable) return false;
  const std::uint64_t width = frame.width, height = frame.height;
  return width * height > kMaxFuzzPixels && width <= RIDARIV_MAX_SIDE &&
         height <= RIDARIV_MAX_SIDE && width * height <= RIDARIV_MAX_PIXELS;
}

// The same for an RLE BMP, whose end-of-bitmap code fills any frame from a
// few bytes.
bool IsLargeLegalRleBmp(const std::uint8_t* data, std::size_t size) {
  if (size < 34 || data[0] != 'B' || data[1] != 'M') return false;
  auto u32 = [&](std::size_t at) { return testutil::U32(data + at); };
  const std::uint32_t info_size = u32(14), compression = u32(30);
  if (info_size < 40 || (compression != 1 && compression != 2)) return false;
  const std::int64_t width = std::int32_t(u32(18)), height = std::int32_t(u32(22));
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  if (width <= 0) return false;
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  return w * rows > kMaxFuzzPixels && w <= RIDARIV_MAX_SIDE && rows <= RIDARIV_MAX_SIDE &&
         w * rows <= RIDARIV_MAX_PIXELS;
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
  if (IsLargeLegalJpeg(data, size) || IsLargeLegalRleBmp(data, size)) return 0;
  const std::uint32_t h = fuzzsupport::Hash(data, size);
  static const int kDpi[] = {0, 0, 72, 300};
  const int dpi = kDpi[h & 3];
  const int subsampling = (h >> 2) & 3;
  const int flags = (h >> 4) & 3;
  const int quality = 1 + static_cast<int>((h >> 8) % 100);
  ridariv::SetEncodeThreads((h >> 16) & 1 ? 3 : 1);
  ridariv::SetParallelMinimum(0);

  fuzzsupport::ScratchDir& dir = fuzzsupport::ScratchDir::Get();
  dir.Clear();
  std::string source = dir.File("source");
  std::string dest = dir.File("dest.jpg");
  fuzzsupport::WriteBytes(source, data, size);
  const testutil::Held held = testutil::HeldNow();

  CPictureLibrary library;
  const int rc = library.ConvFile(&source[0], &dest[0], RIDARIV_CONVERT_JPEG, dpi, subsampling,
                                  flags, quality);

  FUZZ_CHECK(rc == RIDARIV_OK || rc == RIDARIV_E_OPEN_SOURCE || rc == RIDARIV_E_FORMAT ||
                 rc == RIDARIV_E_TOO_LARGE || rc == RIDARIV_E_NO_MEMORY,
             "ConvFile gave a result it may not give for valid settings");
  if (rc == RIDARIV_OK) {
    const testutil::DecodedJpeg decoded = testutil::DecodeJpeg(testutil::ReadFile(dest));
    FUZZ_CHECK(decoded.complete, "the JPEG written does not decode cleanly");
    const int width = decoded.width, height = decoded.height;
    FUZZ_CHECK(width > 0 && height > 0 && width <= RIDARIV_MAX_SIDE && height <= RIDARIV_MAX_SIDE &&
                   std::uint64_t(width) * height <= RIDARIV_MAX_PIXELS,
               "the JPEG is outside the library's limits");
  } else {
    FUZZ_CHECK(!testutil::Exists(dest), "a failed conversion left a destination");
  }
  const auto names = dir.List();
  FUZZ_CHECK(names.size() == (rc == RIDARIV_OK ? 2u : 1u), "a stray file in the directory");
  const testutil::Bytes after = testutil::ReadFile(source);
  FUZZ_CHECK(after.size() == size && std::equal(after.begin(), after.end(), data),
             "the source was changed");
  FUZZ_CHECK(testutil::HeldNow().fds == held.fds, "a descriptor leaked");
  return 0;
}
