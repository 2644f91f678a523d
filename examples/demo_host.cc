// A small host application: it builds a DIB block the way a Windows host
// would and exports it through vavedad.
//
//   demo_host OUTDIR [SOURCE.bmp] [--box WxH] [--dpi N] [--keep 0|1]
//
// Without SOURCE.bmp it draws a 1200 x 800 test pattern. It writes
// OUTDIR/image.bmp with SaveBMP, then converts that file to OUTDIR/image.jpg
// with EncodeJPEG_Main.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vavedad/vavedad.h"
#include "win32/win32.h"

namespace {

struct Options {
  std::string outDir;
  std::string source;
  int boxWidth = 800;
  int boxHeight = 800;
  int dpi = 300;
  int keepSource = 0;
};

int Usage() {
  std::fprintf(stderr,
               "usage: demo_host OUTDIR [SOURCE.bmp] [--box WxH] [--dpi N] [--keep 0|1]\n");
  return 2;
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--box" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &options.boxWidth, &options.boxHeight) != 2)
        return false;
    } else if (arg == "--dpi" && i + 1 < argc) {
      options.dpi = std::atoi(argv[++i]);
    } else if (arg == "--keep" && i + 1 < argc) {
      options.keepSource = std::atoi(argv[++i]);
    } else if (options.outDir.empty()) {
      options.outDir = arg;
    } else if (options.source.empty()) {
      options.source = arg;
    } else {
      return false;
    }
  }
  return !options.outDir.empty();
}

std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// A packed DIB (header + bottom-up 24-bit rows) in a movable global block.
HGLOBAL MakeBlock(std::int32_t width, std::int32_t height, const std::uint8_t* rows) {
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  HGLOBAL block = GlobalAlloc(GHND, 40 + stride * height);
  if (!block) return nullptr;
  auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
  const std::int32_t header[] = {40, width, height};
  std::memcpy(p, header, sizeof header);
  p[12] = 1;   // planes
  p[14] = 24;  // bits per pixel
  std::uint8_t* pixels = p + 40;
  if (rows) {
    std::memcpy(pixels, rows, stride * height);
  } else {
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        std::uint8_t* px = pixels + y * stride + 3 * x;
        const bool check = ((x / 50) + (y / 50)) % 2;
        px[0] = static_cast<std::uint8_t>(check ? 255 * x / width : 40);
        px[1] = static_cast<std::uint8_t>(255 * y / height);
        px[2] = static_cast<std::uint8_t>(check ? 200 : 255 - 255 * x / width);
      }
  }
  GlobalUnlock(block);
  return block;
}

// Reads a 24-bit, bottom-up, uncompressed BMP file into a DIB block.
HGLOBAL LoadBmp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return nullptr;
  const std::uint32_t offset = Read32(file, 10);
  const auto width = static_cast<std::int32_t>(Read32(file, 18));
  const auto height = static_cast<std::int32_t>(Read32(file, 22));
  const bool plain24 = (file[28] | file[29] << 8) == 24 && Read32(file, 30) == 0;
  if (!plain24 || width <= 0 || height <= 0 || width > 65535 || height > 65535) return nullptr;
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  if (offset > file.size() || file.size() - offset < stride * height) return nullptr;
  return MakeBlock(width, height, file.data() + offset);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return Usage();

  HGLOBAL dib = options.source.empty() ? MakeBlock(1200, 800, nullptr) : LoadBmp(options.source);
  if (!dib) {
    std::fprintf(stderr, "demo_host: cannot read %s (a 24-bit uncompressed BMP is needed)\n",
                 options.source.c_str());
    return 1;
  }

  CFileExporter exporter;
  std::string bmp = options.outDir + "/image.bmp";
  exporter.SaveBMP(&bmp[0], options.boxWidth, options.boxHeight, dib, options.dpi,
                   options.keepSource);
  if (options.keepSource) GlobalFree(dib);  // still ours
  std::ifstream written(bmp, std::ios::binary | std::ios::ate);
  if (!written) {
    std::fprintf(stderr, "demo_host: SaveBMP wrote no file\n");
    return 1;
  }
  std::printf("SaveBMP         %s (%lld bytes, box %dx%d, %d dpi)\n", bmp.c_str(),
              static_cast<long long>(written.tellg()), options.boxWidth, options.boxHeight,
              options.dpi);

  std::string jpg = options.outDir + "/image.jpg";
  const long jpegResult = exporter.EncodeJPEG_Main(&bmp[0], &jpg[0], 90, 0, 0, 0);
  std::printf("EncodeJPEG_Main %s -> %ld\n", jpg.c_str(), jpegResult);

  return jpegResult == 0 ? 0 : 1;
}
