/*
 * Routes libjpeg's errors, and the warnings that mean damage, into a longjmp with value 1.
 * EmitMessage filters warnings by the Damage mode and asks DamageHidesMostOfTheImage about the
 * first damage met. After the jump, ResultForJpegError turns the msg_code left in the manager into
 * a result code.
 */
#include "ridariv/jpeg_errors.h"

#include <cstdint>

#include "ridariv/ridariv.h"

namespace ridariv {
namespace {

void ErrorExit(j_common_ptr cinfo) {
  // The cast holds because `pub` is the first member of JpegErrorManager.
  auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  std::longjmp(errors->jump, 1);
}

bool MeansDamagedData(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      return true;
    default:
      return false;
  }
}

void EmitMessage(j_common_ptr cinfo, int msg_level) {
  auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (msg_level < 0) {
    ++errors->pub.num_warnings;
    // Testing is_decompressor here also guards the cast to j_decompress_ptr below.
    if (errors->damage == Damage::kIgnored || !cinfo->is_decompressor ||
        !MeansDamagedData(errors->pub.msg_code) || errors->damage_passed)
      return;
    if (errors->damage == Damage::kFatal ||
        DamageHidesMostOfTheImage(reinterpret_cast<j_decompress_ptr>(cinfo), errors->pub.msg_code))
      std::longjmp(errors->jump, 1);
    errors->damage_passed = true;
  }
}

void OutputMessage(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* InstallErrorManager(JpegErrorManager* errors, Damage damage) {
  // jpeg_std_error fills in the whole table, so the overrides must come after it.
  jpeg_error_mgr* pub = jpeg_std_error(&errors->pub);
  pub->error_exit = ErrorExit;
  pub->emit_message = EmitMessage;
  pub->output_message = OutputMessage;
  errors->damage = damage;
  errors->damage_passed = false;
  return pub;
}

bool DamageHidesMostOfTheImage(j_decompress_ptr cinfo, int code) {
  if (cinfo->input_scan_number > 1) return false;
  if (cinfo->input_scan_number < 1) return true;
  const std::uint64_t read = std::uint64_t(cinfo->input_iMCU_row) + (code == JWRN_JPEG_EOF);
  // Of 10 rows, damage at row 4 is fatal (8 < 10), but a file ending there is not, since row 4
  // then counts (10 < 10 fails).
  return 2 * read < cinfo->total_iMCU_rows;
}

int ResultForJpegError(const jpeg_error_mgr& errors, int otherwise) {
  switch (errors.msg_code) {
    case JERR_OUT_OF_MEMORY:
      return RIDARIV_E_NO_MEMORY;
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_NO_BACKING_STORE:
      return RIDARIV_E_TOO_LARGE;
    default:
      return otherwise;
  }
}

}  // namespace ridariv
