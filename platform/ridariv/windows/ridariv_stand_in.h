/* The picture library's stand-in for Windows builds.
 *
 * On Windows the host supplies ridariv.dll. vavedad.dll is linked against
 * this stand-in, which has the same interface, and the Windows test leg loads
 * it in place of the host's: PrepareDIB is the real one (real movable global
 * blocks with a proper header), while ConvFile converts nothing. It records
 * each call and returns the result a test has chosen, or throws. These
 * functions set and read that state; it is shared by every thread.
 */
#ifndef RIDARIV_STAND_IN_H
#define RIDARIV_STAND_IN_H

#include "ridariv/ridariv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The arguments of a ConvFile call. */
typedef struct RidarivConvFileCall {
  char sourceFile[1024];
  char destFile[1024];
  int conversion, dpi, subsampling, flags, quality;
} RidarivConvFileCall;

/* ConvFile's answer: RIDARIV_E_CONVERSION until told otherwise. With
 * `throws`, it raises RidarivStandInError (a std::runtime_error) instead. */
RIDARIV_EXPORT void RidarivStandIn_SetConvFile(int result, int throws);

/* The number of ConvFile calls so far; the last one's arguments into *last
 * (when there was one and last is not null). */
RIDARIV_EXPORT int RidarivStandIn_ConvFileCalls(RidarivConvFileCall* last);

/* CPictureLibrary objects constructed and destroyed so far. */
RIDARIV_EXPORT int RidarivStandIn_Constructed(void);
RIDARIV_EXPORT int RidarivStandIn_Destroyed(void);

/* Back to the initial state: no calls, no objects, the default answer. */
RIDARIV_EXPORT void RidarivStandIn_Reset(void);

#ifdef __cplusplus
}

#include <stdexcept>

/* What ConvFile throws when told to. */
class RIDARIV_EXPORT RidarivStandInError : public std::runtime_error {
 public:
  RidarivStandInError();
};
#endif

#endif /* RIDARIV_STAND_IN_H */
