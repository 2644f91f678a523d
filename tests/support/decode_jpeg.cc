#include "support/decode_jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace testutil {
namespace {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf escape;
  int warnings = 0;
};

void OnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->escape, 1);
}

void OnMessage(j_common_ptr info, int level) {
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
  const std::size_t stride = std::size_t(decoded.width) * decoded.components;
  decoded.pixels.resize(stride * decoded.height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = decoded.pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return error.warnings == 0;
}

}  // namespace

DecodedJpeg DecodeJpeg(const Bytes& file) {
  DecodedJpeg decoded;
  if (file.empty()) return decoded;
  JpegError error;
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnError;
  error.manager.emit_message = OnMessage;
  jpeg_create_decompress(&info);
  decoded.complete = Decode(file, decoded, error, info);
  jpeg_destroy_decompress(&info);
  return decoded;
}

}  // namespace testutil
