#include <windows.h>

#include "ridariv_stand_in.h"

namespace {

// All of the stand-in's state, behind one lock that needs no set-up.
struct State {
  RidarivStandInRecord record;
  int conv_file_result;
  bool conv_file_throws;
  int conv_file_throw_code;
  int prepare_mode;
  int prepare_throw_code;
};

SRWLOCK g_lock = SRWLOCK_INIT;
State g_state;

class Locked {
 public:
  Locked() { AcquireSRWLockExclusive(&g_lock); }
  ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

void PutU32(BYTE* at, DWORD value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

// A block as the header promises one: GHND (movable, zero-filled), a
// BITMAPINFOHEADER of a bottom-up 24-bit image, then the zeroed pixels.
void* MakeBlock(int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  const unsigned long long stride = (3ull * width + 3) / 4 * 4;
  const unsigned long long image = stride * height;
  if (40 + image > 0xFFFFFFFFull || 40 + image > static_cast<SIZE_T>(-1)) return nullptr;
  HGLOBAL block = GlobalAlloc(GHND, static_cast<SIZE_T>(40 + image));
  if (!block) return nullptr;
  auto* header = static_cast<BYTE*>(GlobalLock(block));
  if (!header) {
    GlobalFree(block);
    return nullptr;
  }
  PutU32(header + 0, 40);
  PutU32(header + 4, static_cast<DWORD>(width));
  PutU32(header + 8, static_cast<DWORD>(height));
  header[12] = 1;   // biPlanes
  header[14] = 24;  // biBitCount
  PutU32(header + 20, static_cast<DWORD>(image));
  GlobalUnlock(block);
  return block;
}

}  // namespace

CPictureLibrary::CPictureLibrary() {
  Locked lock;
  ++g_state.record.constructed;
  g_state.record.lastConstructed = this;
}

CPictureLibrary::~CPictureLibrary() {
  Locked lock;
  ++g_state.record.destroyed;
  g_state.record.lastDestroyed = this;
}

void* CPictureLibrary::PrepareDIB(int width, int height) {
  int mode;
  int throw_code;
  {
    Locked lock;
    RidarivStandInRecord& r = g_state.record;
    ++r.prepareCalls;
    r.prepareObject = this;
    r.prepareWidth = width;
    r.prepareHeight = height;
    mode = g_state.prepare_mode;
    throw_code = g_state.prepare_throw_code;
  }
  if (mode == 1) return nullptr;
  if (mode == 2) throw RidarivStandInFailure{throw_code};
  return MakeBlock(width, height);
}

int CPictureLibrary::ConvFile(char* sourceFile, char* destFile, int conversion, int dpi,
                              int subsampling, int flags, int quality) {
  int result;
  int throw_code = 0;
  bool throws;
  {
    Locked lock;
    RidarivStandInRecord& r = g_state.record;
    ++r.convCalls;
    r.convObject = this;
    r.convSource = sourceFile;
    r.convDest = destFile;
    const int ints[5] = {conversion, dpi, subsampling, flags, quality};
    for (int i = 0; i < 5; ++i) r.convInts[i] = ints[i];
    result = g_state.conv_file_result;
    throws = g_state.conv_file_throws;
    throw_code = g_state.conv_file_throw_code;
  }
  if (throws) throw RidarivStandInFailure{throw_code};
  return result;
}

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

void RidarivStandIn_Reset(int conv_file_result) {
  Locked lock;
  g_state = State{};
  g_state.conv_file_result = conv_file_result;
}

void RidarivStandIn_ThrowFromConvFile(int code) {
  Locked lock;
  g_state.conv_file_throws = true;
  g_state.conv_file_throw_code = code;
}

void RidarivStandIn_BreakPrepareDIB(int mode, int code) {
  Locked lock;
  g_state.prepare_mode = mode;
  g_state.prepare_throw_code = code;
}

void RidarivStandIn_Get(RidarivStandInRecord* record) {
  Locked lock;
  if (record) *record = g_state.record;
}

}  // extern "C"
