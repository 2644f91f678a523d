// BMP files as the bmp subcommand reads them: a 24-bit uncompressed BMP
// read into a DIB block for SaveBMP, and a look at the header of the file
// SaveBMP wrote.
#ifndef VAVEDAD_TOOLS_VAVEDAD_BMP_FILE_H
#define VAVEDAD_TOOLS_VAVEDAD_BMP_FILE_H

#include <cstdint>
#include <string>

#include <vavedad/win32/win32.h>

namespace tool {

// A new movable DIB block holding the image of the BMP file at path: a
// BITMAPINFOHEADER, then the rows bottom-up (a top-down file's are turned).
// The file must be a 24-bit BI_RGB BMP with a BITMAPINFOHEADER or a later
// header. Null, with why, otherwise.
HGLOBAL ReadDibBlock(const std::string& path, std::string& why);

struct BmpLook {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bits = 0;
  std::int32_t x_pels_per_meter = 0;
  std::uint64_t file_size = 0;
};

// The header of the BMP file at path, if it is one whose file header gives
// its size truly; false otherwise.
bool LookAtBmp(const std::string& path, BmpLook& look);

}  // namespace tool

#endif  // VAVEDAD_TOOLS_VAVEDAD_BMP_FILE_H
