/*
 * Encodes a whole image with one libjpeg compressor, pulling strips from the source and pushing
 * its output through a 1 MiB buffer. EncodeOnOneThread owns the buffer, strip and compressor
 * state; RunEncoder does the work and may leave early, by a return or by a libjpeg error's jump.
 * Cleanup therefore sits in the caller, which all of those ways out reach.
 */
#include "ridariv/encode/jpeg_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ridariv/encode/joined_file.h"
#include "ridariv/io/posix_calls.h"
#include "ridariv/jpeg_errors.h"

namespace ridariv {
namespace {

constexpr std::size_t kOutputBufferSize = std::size_t(1) << 20;

// A destination manager that fills a large buffer and writes it to a file
// descriptor whenever it is full.
struct FileDestination {
  // Must stay the first member: the callbacks cast cinfo->dest, which points here, back to the
  // whole struct.
  jpeg_destination_mgr pub;
  int fd;
  JOCTET* buffer;
  bool write_failed;
};

void FailWrite(j_compress_ptr cinfo, FileDestination* dest) {
  // Set before error_exit, which does not return, so that RunEncoder can tell a failed write from
  // libjpeg's other errors.
  dest->write_failed = true;
  cinfo->err->msg_code = JERR_FILE_WRITE;
  cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FileDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kOutputBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FileDestination*>(cinfo->dest);
  // libjpeg expects the full buffer to be written here, whatever free_in_buffer says at this
  // moment.
  if (!WriteAll(dest->fd, dest->buffer, kOutputBufferSize)) FailWrite(cinfo, dest);
  InitDestination(cinfo);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FileDestination*>(cinfo->dest);
  // Only the filled part goes out: with 1,000,000 of the 1,048,576 bytes still free, that is
  // 48,576.
  std::size_t used = kOutputBufferSize - dest->pub.free_in_buffer;
  if (!WriteAll(dest->fd, dest->buffer, used)) FailWrite(cinfo, dest);
}

struct Encoder {
  jpeg_compress_struct cinfo;
  JpegErrorManager errors;
  FileDestination dest;
  bool created;
  JSAMPROW rows[kStripRows];
  Strip* strip;
};

// Plain C style: see jpeg_errors.h. The source's strips are read between
// libjpeg's calls, never inside them.
int RunEncoder(Encoder* e, RowSource* source, const EncodeSettings* settings) {
  const Picture* picture = &source->picture();
  // Installed before jpeg_create_compress, which can itself raise an error.
  e->cinfo.err = InstallErrorManager(&e->errors, Damage::kIgnored);
  // Errors raised by libjpeg below come back here. What must survive the jump lives in `e`,
  // outside this function's frame, because locals changed after setjmp would be indeterminate.
  if (setjmp(e->errors.jump)) {
    if (e->dest.write_failed) return RIDARIV_E_WRITE_DEST;
    return ResultForJpegError(e->errors.pub, RIDARIV_E_WRITE_DEST);
  }
  jpeg_create_compress(&e->cinfo);
  e->created = true;
  e->dest.pub.init_destination = InitDestination;
  e->dest.pub.empty_output_buffer = EmptyOutputBuffer;
  e->dest.pub.term_destination = TermDestination;
  e->cinfo.dest = &e->dest.pub;

  ConfigureCompressor(&e->cinfo, *picture, *settings, static_cast<JDIMENSION>(picture->height));
  jpeg_start_compress(&e->cinfo, TRUE);
  WriteMarkers(&e->cinfo, *settings);
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    const int first = static_cast<int>(e->cinfo.next_scanline);
    int count = static_cast<int>(e->cinfo.image_height) - first;
    if (count > kStripRows) count = kStripRows;
    // jpeg_write_scanlines has finished with the previous rows by now, so the same strip can be
    // filled again.
    if (int rc = source->ReadStrip(first, count, e->strip); rc != RIDARIV_OK) return rc;
    for (int i = 0; i < count; ++i) e->rows[i] = const_cast<JSAMPROW>(e->strip->Row(i));
    jpeg_write_scanlines(&e->cinfo, e->rows, static_cast<JDIMENSION>(count));
  }
  // Comes before jpeg_finish_compress, so a late source error is returned without the JPEG being
  // completed.
  if (int rc = source->Finish(); rc != RIDARIV_OK) return rc;
  jpeg_finish_compress(&e->cinfo);
  return RIDARIV_OK;
}

}  // namespace

int EncodeOnOneThread(RowSource* source, const EncodeSettings& settings, int fd) {
  Buffer output = Buffer::Allocate(kOutputBufferSize);
  if (!output) return RIDARIV_E_NO_MEMORY;
  Strip strip;
  // Zeroed, so `created` and `write_failed` are false however early an error comes.
  Encoder e{};
  e.dest.fd = fd;
  e.dest.buffer = output.get();
  e.strip = &strip;
  int rc = RunEncoder(&e, source, &settings);
  if (e.created) jpeg_destroy_compress(&e.cinfo);
  return rc;
}

}  // namespace ridariv
