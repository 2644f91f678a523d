#include "ridariv/ridariv.h"
#include "vavedad/vavedad.h"

namespace {
// The picture library's conversion code for "image file to JPEG file".
constexpr int kConvertToJPEG = 10;
}  // namespace

long CFileExporter::EncodeJPEG_Main(char* sourceFile, char* destFile, int i1, int i2,
                                    int i3, int i4) {
  // The library takes the caller's first integer last; the scoped object is
  // destroyed on every way out, an exception from ConvFile included.
  CPictureLibrary library;
  return library.ConvFile(sourceFile, destFile, kConvertToJPEG, i2, i3, i4, i1);
}
