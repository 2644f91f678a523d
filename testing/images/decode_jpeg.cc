/*
 * Reads JPEG data in memory through libjpeg at three depths: all pixels, the frame size alone, or
 * the header with its application markers. Each public function returns a default result for empty
 * input, otherwise makes a Decompressor and passes its parts to a helper. The helper arms setjmp
 * before it calls libjpeg, so that a fatal error jumps back and returns false, and the
 * Decompressor's destructor then frees the library's memory. Fields filled before the failure keep
 * their values.
 */
#include "testing/images/decode_jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace testutil {
namespace {

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to it, which the handlers cast to
  // JpegError.
  jpeg_error_mgr manager;
  std::jmp_buf escape;
  int warnings = 0;
};

// libjpeg requires that error_exit never return. The helper whose setjmp is the target must still
// be running.
void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->escape, 1);
}

void OnMessage(j_common_ptr info, int level) {
  // libjpeg gives warnings about damaged data a negative level; trace messages start at 0 and are
  // ignored.
  if (level < 0) ++reinterpret_cast<JpegError*>(info->err)->warnings;
}

// Everything below the setjmp lives in `decoded` or the decompressor, so
// that the longjmp skips no destructor.
bool Decode(const Bytes& file, DecodedJpeg& decoded, JpegError& error,
            jpeg_decompress_struct& info) {
  if (setjmp(error.escape)) return false;
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  decoded.width = static_cast<int>(info.output_width);
  decoded.height = static_cast<int>(info.output_height);
  decoded.components = info.output_components;
  // The cast makes the product a size_t, not an int. A 3 by 2 image of 3 components has stride 9
  // and 18 bytes, and row 1 starts at byte 9.
  const std::size_t stride = std::size_t(decoded.width) * decoded.components;
  decoded.pixels.resize(stride * decoded.height);
  // jpeg_read_scanlines advances output_scanline, which ends the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = decoded.pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // Damaged or truncated data may still decode to full size with only warnings, so these count as
  // incomplete. The check follows jpeg_finish_decompress, which can add more.
  return error.warnings == 0;
}

bool ReadHeader(const std::uint8_t* data, std::size_t size, JpegFrame& frame, JpegError& error,
                jpeg_decompress_struct& info) {
  if (setjmp(error.escape)) return false;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // Taken from the header alone, so damage in the image data after it goes unnoticed, and warnings
  // do not make the frame unreadable.
  frame.width = info.image_width;
  frame.height = info.image_height;
  return true;
}

bool ReadMetadata(const Bytes& jpeg, JpegMetadata& m, JpegError& error,
                  jpeg_decompress_struct& info) {
  if (setjmp(error.escape)) return false;
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  // Must precede jpeg_read_header, which otherwise drops APP0 to APP15. A marker's 16-bit length
  // includes its own two bytes, so 0xFFFF cuts no payload short.
  for (int n = 0; n < 16; ++n) jpeg_save_markers(&info, JPEG_APP0 + n, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  JOCTET* icc = nullptr;
  unsigned int icc_size = 0;
  // Joins the profile from the saved APP2 markers. The buffer is malloc'd for the caller, and
  // stays null without a profile, which free accepts.
  if (jpeg_read_icc_profile(&info, &icc, &icc_size)) m.icc.assign(icc, icc + icc_size);
  std::free(icc);
  // The list is in file order; the APP1 and APP13 payloads are stored a second time in lists of
  // their own.
  for (jpeg_saved_marker_ptr p = info.marker_list; p; p = p->next) {
    const Bytes payload(p->data, p->data + p->data_length);
    m.markers.emplace_back(p->marker, payload);
    if (p->marker == JPEG_APP0 + 1) m.app1.push_back(payload);
    if (p->marker == JPEG_APP0 + 13) m.app13.push_back(payload);
  }
  m.jfif = info.saw_JFIF_marker;
  m.density_unit = info.density_unit;
  m.x_density = info.X_density;
  m.y_density = info.Y_density;
  return true;
}

// A decompressor whose errors escape to `error` and whose warnings are
// counted there, nothing printed; destroyed with the object.
class Decompressor {
 public:
  Decompressor() {
    // err must be set before jpeg_create_decompress, which already reports errors through it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnError;
    error.manager.emit_message = OnMessage;
    jpeg_create_decompress(&info);
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
  // A copy's info.err would still point into the original's error.
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  JpegError error;
  jpeg_decompress_struct info{};
};

}  // namespace

DecodedJpeg DecodeJpeg(const Bytes& file) {
  DecodedJpeg decoded;
  if (file.empty()) return decoded;
  Decompressor decompressor;
  decoded.complete = Decode(file, decoded, decompressor.error, decompressor.info);
  return decoded;
}

JpegFrame ReadJpegFrame(const std::uint8_t* data, std::size_t size) {
  JpegFrame frame;
  if (size == 0) return frame;
  Decompressor decompressor;
  frame.readable = ReadHeader(data, size, frame, decompressor.error, decompressor.info);
  return frame;
}

JpegMetadata ReadJpegMetadata(const Bytes& jpeg) {
  JpegMetadata m;
  if (jpeg.empty()) return m;
  Decompressor decompressor;
  m.readable = ReadMetadata(jpeg, m, decompressor.error, decompressor.info);
  return m;
}

}  // namespace testutil
