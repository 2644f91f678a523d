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

// What a decoder's warnings that mean damaged or cut-short image data do.
enum class Damage {
  // Encoders, which have no such warnings.
  kIgnored,
  // This library's own JPEGs: any damage is an error.
  kFatal,
  // Sources: an error where the damage hides most of the image (see
  // DamageHidesMostOfTheImage); elsewhere the image is decoded as libjpeg
  // decodes it, as viewers show it.
  kFatalWhereItHidesMost
};

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  Damage damage;
  // Whether damage has been met and found not to hide most of the image:
  // what follows it lies further on.
  bool damage_passed;
};

// Sets up `errors` and points cinfo->err at it. Call before
// jpeg_create_compress/decompress.
jpeg_error_mgr* InstallErrorManager(JpegErrorManager* errors, Damage damage);

// Whether the first damage, warning `code`, met now as `cinfo` reads its
// input, leaves most of the image unseen: it lies before the first scan, or
// in the first scan before half of the image's rows of MCUs were read (the
// row being read when the file ends counts as read: what the file holds of
// it is there). Rows read before it show as they are and the rest grey; a
// later scan only refines or completes what the scans before it showed of
// the whole image.
bool DamageHidesMostOfTheImage(j_decompress_ptr cinfo, int code);

// The result code for the error that ended a libjpeg call: out of memory,
// too large, or `otherwise`.
int ResultForJpegError(const jpeg_error_mgr& errors, int otherwise);

}  // namespace ridariv

#endif  // RIDARIV_JPEG_ERRORS_H
