// ridariv.dll's stand-in for Windows builds, where the host supplies the
// real one: vavedad.dll links against it, and programs that load vavedad.dll
// here (the demo host) run with it. PrepareDIB is the real one (../
// prepare_dib.cc: movable global blocks with a proper header); ConvFile
// converts nothing and says so. The tests link the double of the picture
// library instead (tests/support/picture_library_double.h).
#include "ridariv/ridariv.h"

CPictureLibrary::CPictureLibrary() = default;
CPictureLibrary::~CPictureLibrary() = default;

int CPictureLibrary::ConvFile(char*, char*, int, int, int, int, int) {
  return RIDARIV_E_CONVERSION;
}
