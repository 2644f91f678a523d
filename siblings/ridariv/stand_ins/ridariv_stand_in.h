/* The picture library's stand-in for the MSVC-ABI build's tests.
 *
 * On Windows the host supplies ridariv.dll; vavedad.dll links against an
 * import library of its decorated names (ridariv-x86.def, ridariv-x64.def).
 * The black-box test host loads this stand-in in its place: PrepareDIB is
 * the real one (movable global blocks with a proper header), unless told to
 * fail or throw, and ConvFile converts nothing. Both record what they were
 * given and answer as the host has set them up.
 *
 * Built with no C++ library of its own (there is none with this ABI here),
 * so it keeps its state in plain data under a lock of the system's.
 */
#ifndef RIDARIV_MSVC_STAND_IN_H
#define RIDARIV_MSVC_STAND_IN_H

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

/* Forgets everything recorded; ConvFile will return conv_file_result, PrepareDIB
 * will work. */
RIDARIV_EXPORT void RidarivStandIn_Reset(int conv_file_result);

/* ConvFile will throw RidarivStandInFailure{code} instead of returning. */
RIDARIV_EXPORT void RidarivStandIn_ThrowFromConvFile(int code);

/* PrepareDIB will return null (mode 1) or throw RidarivStandInFailure{code}
 * (mode 2) instead of making a block; mode 0 makes blocks again. */
RIDARIV_EXPORT void RidarivStandIn_BreakPrepareDIB(int mode, int code);

RIDARIV_EXPORT void RidarivStandIn_Get(RidarivStandInRecord* record);

}  // extern "C"

#endif /* RIDARIV_MSVC_STAND_IN_H */
