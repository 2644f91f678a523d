// libjpeg error handling that never prints and never ends the process: an
// error longjmps back to the frame that called setjmp on `jump`.
//
// The functions that call setjmp are written in plain C style (no object
// with a destructor lives across a libjpeg call; the state is kept in the
// structs passed in), so that a longjmp skips nothing that needs unwinding.
#ifndef RIDARIV_JPEG_ERRORS_H
#define RIDARIV_JPEG_ERRORS_H

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// jerror.h's codes depend on the settings jpeglib.h reads.
#include <jerror.h>

namespace ridariv {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  // Decoding only: warnings that mean the image data is damaged or cut
  // short are treated as errors.
  bool damaged_data_is_fatal;
};

// Sets up `errors` and points cinfo->err at it. Call before
// jpeg_create_compress/decompress.
jpeg_error_mgr* InstallErrorManager(JpegErrorManager* errors, bool damaged_data_is_fatal);

// The result code for the error that ended a libjpeg call: out of memory,
// too large, or `otherwise`.
int ResultForJpegError(const jpeg_error_mgr& errors, int otherwise);

}  // namespace ridariv

#endif  // RIDARIV_JPEG_ERRORS_H
