/*
 * Decodes a JPEG held in memory with libjpeg, or reads only its frame size, and reports failure by
 * a flag in the result. For empty input both public functions return a default result; otherwise
 * they build a Decompressor and hand its error and info to a helper. The helper must call setjmp
 * before its first libjpeg call, because OnError leaves libjpeg by a longjmp to that point.
 * Warnings make Decode fail, while ReadHeader does not look at them.
 */
#include "support/decode_jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace testutil {
namespace {

// `manager` must stay the first member: the callbacks cast the jpeg_error_mgr pointer back to
// JpegError.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf escape;
  int warnings = 0;
};

// libjpeg requires that error_exit does not return to it.
void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->escape, 1);
}

// libjpeg passes -1 for a warning and 0 or more for trace messages, which are dropped.
void OnMessage(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<JpegError*>(info->err)->warnings;
}

// Everything below the setjmp lives in `decoded` or the decompressor, so
// that the longjmp skips no destructor.
bool Decode(const Bytes& file, DecodedJpeg& decoded, JpegError& error,
            jpeg_decompress_struct& info) {
  // Zero at first, 1 after OnError's jump; `decoded` then keeps what was filled in so far.
  if (setjmp(error.escape)) return false;
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  decoded.width = static_cast<int>(info.output_width);
  decoded.height = static_cast<int>(info.output_height);
  decoded.components = info.output_components;
  const std::size_t stride = std::size_t(decoded.width) * decoded.components;
  decoded.pixels.resize(stride * decoded.height);
  // jpeg_read_scanlines advances output_scanline, which picks the next row and ends the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = decoded.pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return error.warnings == 0;
}

bool ReadHeader(const std::uint8_t* data, std::size_t size, JpegFrame& frame, JpegError& error,
                jpeg_decompress_struct& info) {
  if (setjmp(error.escape)) return false;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  frame.width = info.image_width;
  frame.height = info.image_height;
  return true;
}

// A decompressor whose errors escape to `error` and whose warnings are
// counted there, nothing printed; destroyed with the object.
class Decompressor {
 public:
  // jpeg_std_error fills in the defaults, so the two overrides follow it; jpeg_create_decompress
  // needs info.err already set.
  Decompressor() {
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnError;
    error.manager.emit_message = OnMessage;
    jpeg_create_decompress(&info);
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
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

}  // namespace testutil
