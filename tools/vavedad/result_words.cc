#include "result_words.h"

#include <cstdio>

#include <vavedad/dosu/dosu.h>
#include <vavedad/ridariv/ridariv.h>
#include <vavedad/vavedad.h>
#include <vavedad/win32/win32.h>

namespace tool {

ResultWords JpegResultWords(long result) {
  switch (result) {
    case RIDARIV_OK:
      return {"RIDARIV_OK", "done: the JPEG is in place"};
    case RIDARIV_E_OPEN_SOURCE:
      return {"RIDARIV_E_OPEN_SOURCE",
              "the source cannot be opened or read, or is no regular file"};
    case RIDARIV_E_FORMAT:
      return {"RIDARIV_E_FORMAT", "the source is not a supported image, or it is damaged"};
    case RIDARIV_E_WRITE_DEST:
      return {"RIDARIV_E_WRITE_DEST",
              "the destination cannot be created, written or put in place; what was there is "
              "kept"};
    case RIDARIV_E_PARAMETER:
      return {"RIDARIV_E_PARAMETER", "an empty path, or a number out of range"};
    case RIDARIV_E_CONVERSION:
      return {"RIDARIV_E_CONVERSION", "a conversion the picture library does not know"};
    case RIDARIV_E_TOO_LARGE:
      return {"RIDARIV_E_TOO_LARGE", "the image or the source file is beyond the size limits"};
    case RIDARIV_E_NO_MEMORY:
      return {"RIDARIV_E_NO_MEMORY", "memory ran out"};
    case RIDARIV_E_INTERNAL:
      return {"RIDARIV_E_INTERNAL", "an unexpected failure inside the picture library"};
    default:
      return {"", "a result the picture library does not document"};
  }
}

namespace {

// The Win32 codes a failed copy of the source gives most often.
ResultWords SystemErrorWords(int code) {
  const char* const copy =
      "the source cannot be copied to the target's name, or the former target could not be "
      "removed after the merge, which was undone; the target is as it was";
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return {"ERROR_FILE_NOT_FOUND",
              "the source does not exist, or it is the target itself; the target is as it was"};
    case ERROR_PATH_NOT_FOUND:
      return {"ERROR_PATH_NOT_FOUND",
              "the source's directory does not exist; the target is as it was"};
    case ERROR_ACCESS_DENIED:
      return {"ERROR_ACCESS_DENIED",
              "the source is no regular file, or may not be read; the target is as it was"};
    case ERROR_SHARING_VIOLATION:
      return {"ERROR_SHARING_VIOLATION", std::string("a file is in use: ") + copy};
    case ERROR_FILE_EXISTS:
      return {"ERROR_FILE_EXISTS",
              "a file appeared at the target's name during the merge; the target is as it was"};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return {code == ERROR_DISK_FULL ? "ERROR_DISK_FULL" : "ERROR_HANDLE_DISK_FULL",
              std::string("the disk is full: ") + copy};
    default:
      return {"", std::string("a system error: ") + copy};
  }
}

}  // namespace

ResultWords MergeResultWords(int result) {
  if (result > 0) return SystemErrorWords(result);
  switch (result) {
    case VAVEDAD_ADDPDF_OK:
      return {"VAVEDAD_ADDPDF_OK", "merged: the target holds the source's pages, then its own"};
    case VAVEDAD_ADDPDF_NOTHING_TOUCHED:
      return {"VAVEDAD_ADDPDF_NOTHING_TOUCHED",
              "nothing was touched: the target does not exist or another call holds it, a path "
              "is too long, or no temporary name could be had"};
    case VAVEDAD_ADDPDF_NOT_RESTORED:
      return {"VAVEDAD_ADDPDF_NOT_RESTORED",
              "no longer returned: a failed merge leaves the target as it was"};
    case VAVEDAD_ADDPDF_OPEN_FAILED:
      return {"VAVEDAD_ADDPDF_OPEN_FAILED",
              "the source is not a PDF the PDF library can open; the target is as it was"};
    case DOSU_E_ARGUMENT:
    case DOSU_E_MODE:
    case DOSU_E_HANDLE:
      return {result == DOSU_E_ARGUMENT ? "DOSU_E_ARGUMENT"
              : result == DOSU_E_MODE   ? "DOSU_E_MODE"
                                        : "DOSU_E_HANDLE",
              "the PDF library refused its arguments; the target is as it was"};
    case DOSU_E_OPEN:
      return {"DOSU_E_OPEN", "the target cannot be opened or read; the target is as it was"};
    case DOSU_E_NOT_PDF:
      return {"DOSU_E_NOT_PDF", "the target is not a PDF; the target is as it was"};
    case DOSU_E_DAMAGED:
      return {"DOSU_E_DAMAGED", "the target is damaged beyond repair; the target is as it was"};
    case DOSU_E_ENCRYPTED:
      return {"DOSU_E_ENCRYPTED",
              "the target is encrypted with a user password; the target is as it was"};
    case DOSU_E_ADD:
      return {"DOSU_E_ADD", "the target's pages could not be appended; the target is as it was"};
    case DOSU_E_WRITE:
      return {"DOSU_E_WRITE", "the merged file could not be written; the target is as it was"};
    case DOSU_E_MEMORY:
      return {"DOSU_E_MEMORY", "memory ran out; the target is as it was"};
    case DOSU_E_INTERNAL:
      return {"DOSU_E_INTERNAL",
              "an unexpected failure inside the PDF library; the target is as it was"};
    default:
      return {"", "a result AddPDF does not document"};
  }
}

std::string Describe(long long code, const ResultWords& words) {
  char number[48];
  // 0x80020009 is known by its hexadecimal form.
  if (code < -0x10000000LL && code >= -0x80000000LL)
    std::snprintf(number, sizeof number, "%lld (0x%08llX)", code, code & 0xFFFFFFFFLL);
  else
    std::snprintf(number, sizeof number, "%lld", code);
  std::string text = number;
  if (!words.name.empty()) text += " " + words.name;
  return text + " (" + words.meaning + ")";
}

}  // namespace tool
