// vavedad bmp SOURCE.bmp DEST.bmp [--box WxH] [--dpi N]: the image of a
// 24-bit BMP file as a DIB block, through SaveBMP(DEST, box, block, dpi).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <vavedad/vavedad.h>

#include "bmp_file.h"
#include "command_line.h"
#include "commands.h"

namespace tool {

const char kBmpHelp[] =
    "usage: vavedad bmp SOURCE.bmp DEST.bmp [--box WxH] [--dpi N]\n"
    "\n"
    "Writes the image of the 24-bit uncompressed BMP file SOURCE to DEST as a\n"
    "24-bit BMP (SaveBMP), fitted into a box and stamped with a resolution: so\n"
    "it fits and re-stamps an existing bitmap. DEST appears complete or not at\n"
    "all, and a file already there keeps its bytes when the export fails.\n"
    "\n"
    "  --box WxH  the box to fit the image into, keeping its aspect ratio: the\n"
    "             height follows from W and is only limited by H, so a larger\n"
    "             box enlarges the image (default: W 0, the image's own size)\n"
    "  --dpi N    the resolution to stamp, in dots per inch (default 0: none)\n"
    "\n"
    "SaveBMP reports nothing: the file it wrote is read back and described.\n"
    "Exit status 0 when DEST was written, 1 when not, 2 on a usage error.\n";

namespace {

// What stands at a path (through a link), to tell whether SaveBMP replaced
// it: it writes a new file and renames it into place.
struct FileState {
  // False when stat fails for whatever reason; st means something only when this is true.
  bool exists = false;
  bool regular = false;
  struct stat st = {};

  // Device and inode catch a file renamed into place, size and modification time one whose inode
  // number was reused. Both sides must be regular, so a file that was not there before never
  // counts as unchanged.
  bool SameFileAs(const FileState& other) const {
    return regular && other.regular && st.st_dev == other.st.st_dev &&
           st.st_ino == other.st.st_ino && st.st_size == other.st.st_size &&
           st.st_mtim.tv_sec == other.st.st_mtim.tv_sec &&
           st.st_mtim.tv_nsec == other.st.st_mtim.tv_nsec;
  }
};

FileState StateOf(const std::string& path) {
  FileState state;
  state.exists = ::stat(path.c_str(), &state.st) == 0;
  state.regular = state.exists && S_ISREG(state.st.st_mode);
  return state;
}

}  // namespace

int RunBmp(int argc, char** argv) {
  Arguments arguments;
  std::string why;
  if (!ParseArguments(argc, argv, 1, {{"box", true}, {"dpi", true}}, arguments, why))
    return UsageError("bmp", kBmpHelp, why);
  if (arguments.help) {
    std::fputs(kBmpHelp, stdout);
    return kSucceeded;
  }
  if (arguments.paths.size() != 2) return UsageError("bmp", kBmpHelp, "needs a SOURCE and a DEST");
  // An option left out keeps its zero, which the help gives as the default.
  int box_width = 0, box_height = 0, dpi = 0;
  if (arguments.values.count("box") && !ParseBox(arguments.values["box"], box_width, box_height))
    return UsageError("bmp", kBmpHelp, "--box takes WxH, two numbers");
  if (arguments.values.count("dpi") && !ParseInt(arguments.values["dpi"], dpi))
    return UsageError("bmp", kBmpHelp, "--dpi takes a number");

  const std::string& source = arguments.paths[0];
  // A copy, whose characters SaveBMP gets through a non-const pointer.
  std::string dest = arguments.paths[1];
  // The source is read whole and closed here, before anything is written, so DEST may name the
  // same file.
  HGLOBAL block = ReadDibBlock(source, why);
  if (!block) {
    std::fprintf(stderr, "vavedad bmp: %s\n", why.c_str());
    return kFailed;
  }
  // Must be taken before SaveBMP, which reports no result: only the difference between the two
  // states shows whether it wrote.
  const FileState before = StateOf(dest);
  CFileExporter exporter;
  exporter.SaveBMP(&dest[0], box_width, box_height, block, dpi, 0);  // the block handed over
  const FileState after = StateOf(dest);

  BmpLook look;
  // The order of these tests matters. Only a regular file is opened, as opening a pipe could
  // block, and an unchanged file is ruled out before LookAtBmp, which would accept an old BMP as
  // readily as a new one.
  if (!after.exists) {
    std::printf("SaveBMP %s: no file written\n", dest.c_str());
  } else if (!after.regular) {
    std::printf(
        "SaveBMP %s: no regular file there to read back; whether it was written is unknown\n",
        dest.c_str());
  } else if (after.SameFileAs(before)) {
    std::printf("SaveBMP %s: no file written; the file there is as it was\n", dest.c_str());
  } else if (!LookAtBmp(dest, look)) {
    std::printf("SaveBMP %s: the file there is no whole BMP\n", dest.c_str());
  } else {
    std::printf("SaveBMP %s: written, %dx%d, %d-bit, %d px/m, %ju bytes\n", dest.c_str(),
                look.width, look.height, look.bits, look.x_pels_per_meter,
                static_cast<std::uintmax_t>(look.file_size));
    // The one way to succeed after the export: DEST is regular, changed, and reads back as a BMP
    // whose stated size fits.
    return kSucceeded;
  }
  return kFailed;
}

}  // namespace tool
