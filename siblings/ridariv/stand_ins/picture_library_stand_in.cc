// ridariv.dll's stand-in, for the Windows builds, where the host supplies
// the real one (ridariv_stand_in.h): the one source of the DLL that the
// mingw-w64 build's vavedad.dll links against and its demo host runs with,
// and of the one the MSVC-ABI build's test host loads. PrepareDIB makes the
// library's own blocks (../dib_block.h); ConvFile converts nothing and says
// so, unless a test host has set it up to answer otherwise.
#include <windows.h>

#include "ridariv/dib_block.h"
#include "ridariv_stand_in.h"

namespace {

// All of the stand-in's state, behind one lock that needs no set-up; both
// are initialised as constants, before any code of the module runs.
struct State {
  RidarivStandInRecord record{};
  int conv_file_result = RIDARIV_E_CONVERSION;
  bool conv_file_throws = false;
  int conv_file_throw_code = 0;
  int prepare_mode = 0;
  int prepare_throw_code = 0;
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
  return ridariv::NewDIBBlock(width, height);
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
