// vavedad jpeg SOURCE DEST [options]: EncodeJPEG_Main(SOURCE, DEST, ...).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vavedad/vavedad.h>

#include "command_line.h"
#include "commands.h"
#include "result_words.h"

namespace tool {

const char kJpegHelp[] =
    "usage: vavedad jpeg SOURCE DEST.jpg [--quality N] [--dpi N] [--subsampling S]\n"
    "                    [--progressive] [--optimize]\n"
    "\n"
    "Converts the image file SOURCE (BMP, PNG or JPEG, told by its content) to\n"
    "the JPEG file DEST (EncodeJPEG_Main). DEST appears complete or not at all,\n"
    "and a file already there keeps its bytes when the conversion fails.\n"
    "\n"
    "  --quality N      1 to 100, libjpeg's scale (default 75)\n"
    "  --dpi N          the resolution to record, 1 to 65535 dots per inch\n"
    "                   (default: the source's, if it has one)\n"
    "  --subsampling S  420 (default), 422, 444 or grey\n"
    "  --progressive    progressive scans instead of baseline\n"
    "  --optimize       Huffman tables optimised for the image\n"
    "\n"
    "Prints EncodeJPEG_Main's result, its code and what it means. Exit status 0\n"
    "when the JPEG is in place, 1 when not, 2 on a usage error.\n";

namespace {

bool Subsampling(const std::string& text, int& value) {
  const struct {
    const char* name;
    int value;
  } kinds[] = {{"420", VAVEDAD_JPEG_SUBSAMPLING_420},
               {"422", VAVEDAD_JPEG_SUBSAMPLING_422},
               {"444", VAVEDAD_JPEG_SUBSAMPLING_444},
               {"grey", VAVEDAD_JPEG_SUBSAMPLING_GREY},
               {"gray", VAVEDAD_JPEG_SUBSAMPLING_GREY}};
  for (const auto& kind : kinds)
    if (text == kind.name) {
      value = kind.value;
      return true;
    }
  return false;
}

// "WxH JPEG, N bytes" from the frame header of the JPEG at path, or "".
std::string LookAtJpeg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> j((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  std::size_t at = 2;
  while (j.size() > 1 && j[0] == 0xFF && j[1] == 0xD8 && at + 9 < j.size() && j[at] == 0xFF) {
    const int marker = j[at + 1];
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame)
      return std::to_string(j[at + 7] << 8 | j[at + 8]) + "x" +
             std::to_string(j[at + 5] << 8 | j[at + 6]) + " JPEG, " + std::to_string(j.size()) +
             " bytes";
    at += 2 + (j[at + 2] << 8 | j[at + 3]);
  }
  return "";
}

}  // namespace

int RunJpeg(int argc, char** argv) {
  const std::vector<OptionSpec> specs = {{"quality", true},
                                         {"dpi", true},
                                         {"subsampling", true},
                                         {"progressive", false},
                                         {"optimize", false}};
  Arguments arguments;
  std::string why;
  if (!ParseArguments(argc, argv, 1, specs, arguments, why))
    return UsageError("jpeg", kJpegHelp, why);
  if (arguments.help) {
    std::fputs(kJpegHelp, stdout);
    return kSucceeded;
  }
  if (arguments.paths.size() != 2)
    return UsageError("jpeg", kJpegHelp, "needs a SOURCE and a DEST");
  int quality = 0, dpi = 0, subsampling = VAVEDAD_JPEG_SUBSAMPLING_420;
  if (arguments.values.count("quality") && !ParseInt(arguments.values["quality"], quality))
    return UsageError("jpeg", kJpegHelp, "--quality takes a number");
  if (arguments.values.count("dpi") && !ParseInt(arguments.values["dpi"], dpi))
    return UsageError("jpeg", kJpegHelp, "--dpi takes a number");
  if (arguments.values.count("subsampling") &&
      !Subsampling(arguments.values["subsampling"], subsampling))
    return UsageError("jpeg", kJpegHelp, "--subsampling is 420, 422, 444 or grey");
  const int flags = (arguments.flags.count("progressive") ? VAVEDAD_JPEG_PROGRESSIVE : 0) |
                    (arguments.flags.count("optimize") ? VAVEDAD_JPEG_OPTIMIZE : 0);

  std::string source = arguments.paths[0];
  std::string dest = arguments.paths[1];
  CFileExporter exporter;
  const long result =
      exporter.EncodeJPEG_Main(&source[0], &dest[0], quality, dpi, subsampling, flags);
  std::string line = "EncodeJPEG_Main " + dest + ": " + Describe(result, JpegResultWords(result));
  const std::string look = result == 0 ? LookAtJpeg(dest) : "";
  if (!look.empty()) line += ", " + look;
  std::printf("%s\n", line.c_str());
  return result == 0 ? kSucceeded : kFailed;
}

}  // namespace tool
