#include "hardening/hardening_support.h"

#include <dirent.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include <jpeglib.h>

#include "win32/linux/layer_stats.h"

namespace hardening {

Held HeldNow() {
  Held held;
  held.blocks = Win32Layer_LiveBlocks();
  held.handles = Win32Layer_OpenHandles();
  // The directory stream's own descriptor is among them on every count.
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++held.fds;
    closedir(dir);
  }
  return held;
}

bool FaultRun::Failed(std::size_t index) const {
  const int call = static_cast<int>(index) + 1;
  for (int place : sibling_faults)
    if (place == call) return true;
  return n > 0 && (persistent ? call >= n : call == n);
}

int FaultRun::FailedCalls(const std::string& name) const {
  int count = 0;
  for (std::size_t i = 0; i < trace.size(); ++i)
    if (trace[i] == name && Failed(i)) ++count;
  return count;
}

std::string FaultRun::Describe() const {
  std::ostringstream out;
  out << "n=" << n << (persistent ? " persistent:" : " transient:");
  for (std::size_t i = 0; i < trace.size(); ++i)
    out << ' ' << (Failed(i) ? "[" : "") << trace[i] << (Failed(i) ? "]" : "");
  return out.str();
}

void PrintFigures(const std::string& what, int fault_points, int runs) {
  std::cout << "[ figures  ] " << what << ": " << fault_points << " fault points, " << runs
            << " runs\n";
}

std::vector<std::string> VakFiles(const std::set<std::string>& names) {
  std::vector<std::string> vak;
  for (const auto& name : names)
    if (name.compare(0, 3, "vak") == 0) vak.push_back(name);
  return vak;
}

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

std::string CaseName::Sanitise(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace hardening
