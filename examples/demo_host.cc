// A small host application: it builds a DIB block the way a Windows host
// would and exports it through vavedad, printing what each step made.
//
//   demo_host OUTDIR [SOURCE.bmp] [--box WxH] [--dpi N] [--keep 0|1]
//
// Without SOURCE.bmp it draws a 1200 x 800 test pattern. It writes
// OUTDIR/image.bmp with SaveBMP, converts that file to OUTDIR/image.jpg with
// EncodeJPEG_Main, then makes OUTDIR/source.pdf (3 pages) and
// OUTDIR/target.pdf (2 pages) and merges the first into the second with
// AddPDF.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dosu/dosu.h"
#include "ridariv/ridariv.h"
#include "sample_pdfs.h"
#include "vavedad/vavedad.h"
#include "win32/win32.h"

namespace {

// Filled by Parse and then read by both steps. A zero keepSource hands the DIB block over to
// SaveBMP; any other value leaves it with the host, which then has to free it.
struct Options {
  std::string outDir;
  std::string source;
  int boxWidth = 800;
  int boxHeight = 800;
  int dpi = 300;
  int keepSource = 0;
};

int Usage() {
  std::fprintf(stderr, "usage: demo_host OUTDIR [SOURCE.bmp] [--box WxH] [--dpi N] [--keep 0|1]\n");
  return 2;
}

// Walks the arguments once. An option takes the following argument as its value through ++i, so
// the loop doesn't see that value again. Other words fill outDir first and source second, and a
// third one is an error. Options may stand before, between or after these words.
bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--box" && i + 1 < argc) {
      // sscanf must convert both numbers: "800x600" gives 2 and passes, while "800" gives 1 and
      // ends in the usage text.
      if (std::sscanf(argv[++i], "%dx%d", &options.boxWidth, &options.boxHeight) != 2) return false;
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

// Little-endian, as BMP fields are stored: the bytes B0 04 00 00 give 176 + 4 * 256 = 1200. The
// caller must have checked that at + 3 lies inside b.
std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is widened to unsigned before the shift, since a value of 0x80 or more moved up
  // 24 bits wouldn't fit in an int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// A packed DIB (header + bottom-up 24-bit rows) in a movable global block.
HGLOBAL MakeBlock(std::int32_t width, std::int32_t height, const std::uint8_t* rows) {
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes (15 + 3) / 4 *
  // 4 = 16. Data passed in rows must have the same padding, because it is copied as one run.
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  // GHND gives a movable block filled with zeros. The code relies on that for the header fields it
  // doesn't set, compression among them, for the high bytes of the two 16-bit fields below, and
  // for the row padding of the test pattern.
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
        // Row 0 is the bottom of the picture, and each pixel is stored as blue, green, red.
        std::uint8_t* px = pixels + y * stride + 3 * x;
        // Squares of 50 pixels alternate. At x = 60, y = 0 the sum is 1 + 0, so check is true and
        // the pixel gets blue 255 * 60 / 1200 = 12 and red 200. At x = 60, y = 60 the sum is 2, so
        // blue is 40 and red is 255 - 12 = 243.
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
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so every fixed offset read
  // below is in range. A file that can't be opened arrives here as an empty vector and is refused
  // too.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return nullptr;
  const std::uint32_t offset = Read32(file, 10);
  const auto width = static_cast<std::int32_t>(Read32(file, 18));
  const auto height = static_cast<std::int32_t>(Read32(file, 22));
  const bool plain24 = (file[28] | file[29] << 8) == 24 && Read32(file, 30) == 0;
  // A negative height marks a top-down BMP, which MakeBlock's bottom-up layout can't take over
  // unchanged, so it is refused along with empty images.
  if (!plain24 || width <= 0 || height <= 0 || width > 65535 || height > 65535) return nullptr;
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  // The offset is compared first so that the unsigned subtraction can't wrap around. The pixels
  // are taken from the stored offset, not from byte 54, because other data may lie between the
  // headers and the rows.
  if (offset > file.size() || file.size() - offset < stride * height) return nullptr;
  return MakeBlock(width, height, file.data() + offset);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

// The frame size from a JPEG's start-of-frame marker, or false.
bool JpegSize(const std::vector<std::uint8_t>& j, int& width, int& height) {
  // Scanning starts behind the two-byte start-of-image marker. An empty or very short file fails
  // the loop condition at once, and width and height then stay as they were.
  std::size_t at = 2;
  while (at + 9 < j.size() && j[at] == 0xFF) {
    const int marker = j[at + 1];
    const std::size_t length = j[at + 2] << 8 | j[at + 3];
    // C0 to CF are start-of-frame markers except for C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic coding conditions).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // Both sizes are big-endian and follow the marker, the length and one precision byte, with
      // height first: 03 20 is 3 * 256 + 32 = 800.
      height = j[at + 5] << 8 | j[at + 6];
      width = j[at + 7] << 8 | j[at + 8];
      return true;
    }
    // The length counts its own two bytes but not the marker's. A segment at 2 with length 16 is
    // therefore followed by one at 2 + 2 + 16 = 20.
    at += 2 + length;
  }
  return false;
}

const char* JpegResultName(long result) {
  switch (result) {
    case RIDARIV_OK:
      return "done";
    case RIDARIV_E_OPEN_SOURCE:
      return "RIDARIV_E_OPEN_SOURCE";
    case RIDARIV_E_FORMAT:
      return "RIDARIV_E_FORMAT";
    case RIDARIV_E_WRITE_DEST:
      return "RIDARIV_E_WRITE_DEST";
    case RIDARIV_E_PARAMETER:
      return "RIDARIV_E_PARAMETER";
    case RIDARIV_E_CONVERSION:
      return "RIDARIV_E_CONVERSION";
    case RIDARIV_E_TOO_LARGE:
      return "RIDARIV_E_TOO_LARGE";
    case RIDARIV_E_NO_MEMORY:
      return "RIDARIV_E_NO_MEMORY";
    case RIDARIV_E_INTERNAL:
      return "RIDARIV_E_INTERNAL";
    default:
      return "unknown";
  }
}

const char* PdfResultName(int result) {
  switch (result) {
    case VAVEDAD_ADDPDF_OK:
      return "merged";
    case VAVEDAD_ADDPDF_NOTHING_TOUCHED:
      return "nothing touched";
    case VAVEDAD_ADDPDF_NOT_RESTORED:
      return "former target kept in a vak*.tmp file";
    case VAVEDAD_ADDPDF_OPEN_FAILED:
      return "DOSU_open failed";
    case DOSU_E_ARGUMENT:
      return "DOSU_E_ARGUMENT";
    case DOSU_E_MODE:
      return "DOSU_E_MODE";
    case DOSU_E_HANDLE:
      return "DOSU_E_HANDLE";
    case DOSU_E_OPEN:
      return "DOSU_E_OPEN";
    case DOSU_E_NOT_PDF:
      return "DOSU_E_NOT_PDF";
    case DOSU_E_DAMAGED:
      return "DOSU_E_DAMAGED";
    case DOSU_E_ENCRYPTED:
      return "DOSU_E_ENCRYPTED";
    case DOSU_E_ADD:
      return "DOSU_E_ADD";
    case DOSU_E_WRITE:
      return "DOSU_E_WRITE";
    case DOSU_E_MEMORY:
      return "DOSU_E_MEMORY";
    case DOSU_E_INTERNAL:
      return "DOSU_E_INTERNAL";
    default:
      // Named codes are matched first, so a positive number gets this text only if it equals none
      // of them.
      return result > 0 ? "system error of the copy" : "unknown";
  }
}

std::string Join(const std::vector<std::string>& tags) {
  std::string text;
  for (const std::string& tag : tags) text += (text.empty() ? "" : " ") + tag;
  return text;
}

// Names in dir that AddPDF's new file and lock file have.
std::vector<std::string> TempFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // For a name shorter than three characters compare sees just what is there and reports a
    // difference, so no length check is needed.
    if (name.compare(0, 3, "vak") == 0) names.push_back(name);
  }
  return names;
}

// SaveBMP, then EncodeJPEG_Main on the file it wrote. Returns whether both
// made their file.
bool ImageSteps(CFileExporter& exporter, const Options& options, HGLOBAL dib) {
  std::string bmp = options.outDir + "/image.bmp";
  // Success is judged by the file found afterwards, so one left by an earlier run has to go first.
  std::filesystem::remove(bmp);
  exporter.SaveBMP(&bmp[0], options.boxWidth, options.boxHeight, dib, options.dpi,
                   options.keepSource);
  if (options.keepSource) GlobalFree(dib);  // still ours
  const std::vector<std::uint8_t> written = ReadFile(bmp);
  // Below 54 bytes the header fields printed next (width at 18, height at 22, pixels per metre at
  // 38) might not all be there.
  if (written.size() < 54) {
    std::printf("SaveBMP         %s: no file written\n", bmp.c_str());
    return false;
  }
  std::printf(
      "SaveBMP         %s: %dx%d, 24-bit, %u px/m, %zu bytes "
      "(box %dx%d, %d dpi, block %s)\n",
      bmp.c_str(), static_cast<int>(Read32(written, 18)), static_cast<int>(Read32(written, 22)),
      Read32(written, 38), written.size(), options.boxWidth, options.boxHeight, options.dpi,
      options.keepSource ? "kept by the host" : "handed over");

  std::string jpg = options.outDir + "/image.jpg";
  const long result =
      exporter.EncodeJPEG_Main(&bmp[0], &jpg[0], 90, 0, VAVEDAD_JPEG_SUBSAMPLING_420, 0);
  const std::vector<std::uint8_t> jpeg = ReadFile(jpg);
  int width = 0, height = 0;
  if (result != 0 || !JpegSize(jpeg, width, height)) {
    std::printf("EncodeJPEG_Main %s: %ld (%s)\n", jpg.c_str(), result, JpegResultName(result));
    return false;
  }
  std::printf(
      "EncodeJPEG_Main %s: %ld (%s), %dx%d JPEG, %zu bytes "
      "(quality 90, the BMP's resolution, 4:2:0, baseline)\n",
      jpg.c_str(), result, JpegResultName(result), width, height, jpeg.size());
  return true;
}

// Two small PDFs, then AddPDF of the first into the second. Returns false
// only when the merge itself went wrong.
bool PdfStep(CFileExporter& exporter, const Options& options) {
  std::string source = options.outDir + "/source.pdf";
  std::string target = options.outDir + "/target.pdf";
  // MakeSamplePdf returns an empty string on success and otherwise the reason, which is printed.
  // Being unable to make the samples counts as a skipped step, not a failure.
  std::string why = MakeSamplePdf(source, "S", 3);
  if (why.empty()) why = MakeSamplePdf(target, "T", 2);
  if (!why.empty()) {
    std::printf("AddPDF          skipped: %s\n", why.c_str());
    return true;
  }
  // The source's bytes and the target's page tags are recorded before the merge, because AddPDF
  // changes the target and the checks below need the former state.
  const std::vector<std::uint8_t> sourceBytes = ReadFile(source);
  const std::vector<std::string> targetTags = SamplePageTags(target);
  std::printf("sample PDFs     %s: %zu pages (%s); %s: %zu pages (%s)\n", source.c_str(),
              SamplePageTags(source).size(), Join(SamplePageTags(source)).c_str(), target.c_str(),
              targetTags.size(), Join(targetTags).c_str());

  const int result = exporter.AddPDF(&source[0], &target[0]);
  const std::vector<std::string> merged = SamplePageTags(target);
  const bool sourceKept = ReadFile(source) == sourceBytes;
  const std::vector<std::string> left = TempFilesIn(options.outDir);
  std::printf("AddPDF          %s: %d (%s), now %zu pages (%s); source %s; %s\n", target.c_str(),
              result, PdfResultName(result), merged.size(), Join(merged).c_str(),
              sourceKept ? "unchanged" : "CHANGED",
              left.empty() ? "no vak* file left" : ("left behind: " + Join(left)).c_str());
  // Success takes four things: a zero result, a source that is the same byte for byte, no vak file
  // in the directory, and a page count that adds up, here 3 + 2 = 5. The order of the pages is
  // printed but not checked.
  return result == 0 && sourceKept && left.empty() &&
         merged.size() == SamplePageTags(source).size() + targetTags.size();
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
  // From here the block belongs to ImageSteps, which hands it to SaveBMP or frees it, so dib must
  // not be used again.
  const bool images = ImageSteps(exporter, options, dib);
  // Both results are stored before they are combined, so the PDF step runs even if the image step
  // failed.
  const bool pdf = PdfStep(exporter, options);
  return images && pdf ? 0 : 1;
}
