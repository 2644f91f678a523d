#include <cstring>
#include <mutex>

#include "ridariv_stand_in.h"

namespace {

struct StandIn {
  std::mutex mutex;
  int constructed = 0;
  int destroyed = 0;
  int convFileResult = RIDARIV_E_CONVERSION;
  bool convFileThrows = false;
  int convFileCalls = 0;
  RidarivConvFileCall last{};
};

StandIn& standIn() {
  static StandIn s;
  return s;
}

void CopyPath(char (&to)[1024], const char* from) {
  if (!from) from = "";
  std::strncpy(to, from, sizeof to - 1);
  to[sizeof to - 1] = '\0';
}

}  // namespace

RidarivStandInError::RidarivStandInError()
    : std::runtime_error("ridariv stand-in: ConvFile told to throw") {}

CPictureLibrary::CPictureLibrary() {
  std::lock_guard<std::mutex> lock(standIn().mutex);
  ++standIn().constructed;
}

CPictureLibrary::~CPictureLibrary() {
  std::lock_guard<std::mutex> lock(standIn().mutex);
  ++standIn().destroyed;
}

int CPictureLibrary::ConvFile(char* sourceFile, char* destFile, int conversion, int dpi,
                              int subsampling, int flags, int quality) {
  StandIn& s = standIn();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.convFileCalls;
  CopyPath(s.last.sourceFile, sourceFile);
  CopyPath(s.last.destFile, destFile);
  s.last.conversion = conversion;
  s.last.dpi = dpi;
  s.last.subsampling = subsampling;
  s.last.flags = flags;
  s.last.quality = quality;
  if (s.convFileThrows) throw RidarivStandInError();
  return s.convFileResult;
}

extern "C" {

void RidarivStandIn_SetConvFile(int result, int throws) {
  std::lock_guard<std::mutex> lock(standIn().mutex);
  standIn().convFileResult = result;
  standIn().convFileThrows = throws != 0;
}

int RidarivStandIn_ConvFileCalls(RidarivConvFileCall* last) {
  std::lock_guard<std::mutex> lock(standIn().mutex);
  if (last && standIn().convFileCalls > 0) *last = standIn().last;
  return standIn().convFileCalls;
}

int RidarivStandIn_Constructed(void) {
  std::lock_guard<std::mutex> lock(standIn().mutex);
  return standIn().constructed;
}

int RidarivStandIn_Destroyed(void) {
  std::lock_guard<std::mutex> lock(standIn().mutex);
  return standIn().destroyed;
}

void RidarivStandIn_Reset(void) {
  StandIn& s = standIn();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.constructed = s.destroyed = s.convFileCalls = 0;
  s.convFileResult = RIDARIV_E_CONVERSION;
  s.convFileThrows = false;
  s.last = RidarivConvFileCall{};
}

}  // extern "C"
