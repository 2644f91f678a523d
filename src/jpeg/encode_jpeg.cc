#include "ridariv/ridariv.h"
#include "vavedad/vavedad.h"

// The public header's values are the picture library's, passed through.
static_assert(int{VAVEDAD_JPEG_SUBSAMPLING_420} == int{RIDARIV_SUBSAMPLING_420} &&
                  int{VAVEDAD_JPEG_SUBSAMPLING_422} == int{RIDARIV_SUBSAMPLING_422} &&
                  int{VAVEDAD_JPEG_SUBSAMPLING_444} == int{RIDARIV_SUBSAMPLING_444} &&
                  int{VAVEDAD_JPEG_SUBSAMPLING_GREY} == int{RIDARIV_SUBSAMPLING_GREY},
              "subsampling values");
static_assert(int{VAVEDAD_JPEG_PROGRESSIVE} == int{RIDARIV_FLAG_PROGRESSIVE} &&
                  int{VAVEDAD_JPEG_OPTIMIZE} == int{RIDARIV_FLAG_OPTIMIZE},
              "flag bits");

long CFileExporter::EncodeJPEG_Main(char* sourceFile, char* destFile, int i1, int i2, int i3,
                                    int i4) {
  // The library takes the caller's first integer last; the scoped object is
  // destroyed on every way out, an exception from ConvFile included.
  CPictureLibrary library;
  return library.ConvFile(sourceFile, destFile, RIDARIV_CONVERT_JPEG, i2, i3, i4, i1);
}
