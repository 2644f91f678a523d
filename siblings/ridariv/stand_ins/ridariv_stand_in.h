/* The picture library's stand-in, for the Windows builds.
 *
 * On Windows the host supplies ridariv.dll. The mingw-w64 build's
 * vavedad.dll links against this stand-in, and its demo host runs with it
 * (its tests load the double of the picture library instead); the MSVC-ABI
 * build's vavedad.dll links against an import library of the decorated
 * names (ridariv-x86.def, ridariv-x64.def), and its black-box test host
 * loads this stand-in in the host's place. PrepareDIB makes the library's
 * own blocks (movable global blocks with a proper header), unless told to
 * fail or throw, and ConvFile converts nothing (RIDARIV_E_CONVERSION, until
 * told to answer otherwise). Both record what they were given.
 *
 * Built in the MSVC-ABI build with no C++ library of its own (there is none
 * with that ABI here), so it keeps its state in plain data under a lock of
 * the system's.
 */
#ifndef RIDARIV_STAND_IN_H
#define RIDARIV_STAND_IN_H

#include "ridariv/ridariv.h"

extern "C" {

/* Everything the stand-in has seen since the last reset. */
struct RidarivStandInRecord {
  int constructed;             /* CPictureLibrary objects made */
  int destroyed;               /* and destroyed */
  const void* lastConstructed; /* the last object made */
  const void* lastDestroyed;   /* the last object destroyed */

  int prepareCalls;          /* PrepareDIB */
  const void* prepareObject; /* the object of the last call */
  int prepareWidth, prepareHeight;

  int convCalls;          /* ConvFile */
  const void* convObject; /* the object of the last call */
  const char* convSource; /* its two paths, the very pointers */
  const char* convDest;
  int convInts[5]; /* its five integers, in their order */
};

/* What the stand-in throws when told to. */
struct RidarivStandInFailure {
  int code;
};

/* Forgets everything recorded; ConvFile will return conv_file_result,
 * PrepareDIB will work. */
RIDARIV_EXPORT void RidarivStandIn_Reset(int conv_file_result);

/* ConvFile will throw RidarivStandInFailure{code} instead of returning. */
RIDARIV_EXPORT void RidarivStandIn_ThrowFromConvFile(int code);

/* PrepareDIB will return null (mode 1) or throw RidarivStandInFailure{code}
 * (mode 2) instead of making a block; mode 0 makes blocks again. */
RIDARIV_EXPORT void RidarivStandIn_BreakPrepareDIB(int mode, int code);

RIDARIV_EXPORT void RidarivStandIn_Get(RidarivStandInRecord* record);

}  // extern "C"

#endif /* RIDARIV_STAND_IN_H */
