/* DOSU.dll's stand-in, for the Windows builds, and the controls that the
 * MSVC-ABI build's black-box test host (tests/msvc/host) calls.
 *
 * On Windows the host supplies DOSU.dll. The mingw-w64 build's vavedad.dll
 * links against this stand-in, and its demo host runs with it (its tests
 * load the double of DOSU instead, testing/doubles/dosu_double.h); the
 * MSVC-ABI build's vavedad.dll links against an import library made from
 * DOSU.def, and its test host loads this stand-in in the host's place.
 *
 * It works on real files without reading them as PDF: DOSU_open and
 * DOSU_addPDF open their files for reading and keep them open (up to 16 a
 * document), as a library that reads lazily does, and DOSU_close writes the
 * opened file's bytes followed by the added files' bytes to a new file
 * beside the opened one and moves it over the opened path, then closes them
 * all. Any call can be told to fail with a chosen code instead. These
 * functions set and read that state; it is shared by every thread.
 */
#ifndef DOSU_STAND_IN_H
#define DOSU_STAND_IN_H

#include "dosu/dosu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes that the next calls return without doing anything (DOSU_OK: work as
 * described above). A failed DOSU_close still releases the document. */
DOSU_EXPORT void DOSUStandIn_SetResults(int open, int add, int close);

/* What the calls so far were given. */
typedef struct DOSUStandInCalls {
  int opens, adds, closes;
  int lastMode;
  char lastOpened[1024];
  char lastAdded[1024];
  int openDocuments; /* opened and not yet closed */
} DOSUStandInCalls;
DOSU_EXPORT void DOSUStandIn_GetCalls(DOSUStandInCalls* calls);

/* Back to the initial state: no calls, every call working. */
DOSU_EXPORT void DOSUStandIn_Reset(void);

#ifdef __cplusplus
}
#endif

#endif /* DOSU_STAND_IN_H */
