// EncodeJPEG_Main through vavedad.dll: what reaches the picture library's
// ConvFile, what comes back, the library object's life, and an exception on
// its way to the host. One call goes through the decorated name alone.
#include <limits.h>
#include <stdio.h>

#include "harness.h"
#include "ridariv_stand_in.h"
#include "support.h"
#include "vavedad/vavedad.h"

namespace host {
namespace {

char g_source[] = "in.bmp";
char g_dest[] = "out.jpg";

// ConvFile got (source, dest, 10, i2, i3, i4, i1), the very pointers, on the
// one object made for the call, which is destroyed.
void CheckOneCall(int i1, int i2, int i3, int i4) {
  RidarivStandInRecord r;
  RidarivStandIn_Get(&r);
  CHECK_EQ(r.convCalls, 1);
  CHECK(r.convSource == g_source);
  CHECK(r.convDest == g_dest);
  const int want[5] = {10, i2, i3, i4, i1};
  for (int i = 0; i < 5; ++i) CHECK_EQ(r.convInts[i], want[i]);
  CHECK_EQ(r.constructed, 1);
  CHECK_EQ(r.destroyed, 1);
  CHECK(r.convObject == r.lastConstructed && r.lastDestroyed == r.lastConstructed);
}

void ArgumentsReachConvFileInItsOrder() {
  const int cases[][4] = {{11, 22, 33, 44}, {INT_MIN, INT_MAX, -1, 0}, {90, 0, 0, 0}};
  for (const auto& c : cases) {
    RidarivStandIn_Reset(0);
    CFileExporter exporter;
    exporter.EncodeJPEG_Main(g_source, g_dest, c[0], c[1], c[2], c[3]);
    CheckOneCall(c[0], c[1], c[2], c[3]);
  }
}

void ConvFilesResultComesBackUnchanged() {
  const int results[] = {0, -1, -2, -7, 42, INT_MAX, INT_MIN};
  for (int result : results) {
    RidarivStandIn_Reset(result);
    CFileExporter exporter;
    CHECK_EQ(exporter.EncodeJPEG_Main(g_source, g_dest, 90, 0, 0, 0), result);
  }
}

void AnExceptionReachesTheHostAfterTheObjectIsDestroyed() {
  RidarivStandIn_Reset(0);
  RidarivStandIn_ThrowFromConvFile(1234);
  CFileExporter exporter;
  int caught = 0;
  try {
    exporter.EncodeJPEG_Main(g_source, g_dest, 1, 2, 3, 4);
  } catch (const RidarivStandInFailure& failure) {
    caught = failure.code;
  }
  CHECK_EQ(caught, 1234);
  CheckOneCall(1, 2, 3, 4);
  // The same object goes on working.
  RidarivStandIn_Reset(-3);
  CHECK_EQ(exporter.EncodeJPEG_Main(g_source, g_dest, 90, 0, 0, 0), -3);
}

#if defined(_M_IX86)
const char kEncodeName[] = "?EncodeJPEG_Main@CFileExporter@@QAEJPAD0HHHH@Z";
typedef long(__thiscall* EncodeFn)(CFileExporter*, char*, char*, int, int, int, int);
#else
const char kEncodeName[] = "?EncodeJPEG_Main@CFileExporter@@QEAAJPEAD0HHHH@Z";
typedef long (*EncodeFn)(CFileExporter*, char*, char*, int, int, int, int);
#endif

void ByItsDecoratedNameThroughGetProcAddress() {
  HMODULE dll = GetModuleHandleA("vavedad.dll");
  if (!CHECK(dll != nullptr)) return;
  auto encode = reinterpret_cast<EncodeFn>(GetProcAddress(dll, kEncodeName));
  if (!CHECK(encode != nullptr)) return;
  CFileExporter exporter;
  // Many calls: a wrong calling convention would leave the stack unbalanced
  // by 24 bytes a call.
  for (int i = 0; i < 1000; ++i) {
    RidarivStandIn_Reset(-i);
    const long got = encode(&exporter, g_source, g_dest, i, 2, 3, 4);
    if (!CHECK_EQ(got, -i)) return;
  }
  CheckOneCall(999, 2, 3, 4);
}

const Case kCases[] = {
    {"EncodeJPEG_Main: ConvFile gets 10, i2, i3, i4, i1", ArgumentsReachConvFileInItsOrder},
    {"EncodeJPEG_Main: ConvFile's result comes back unchanged", ConvFilesResultComesBackUnchanged},
    {"EncodeJPEG_Main: an exception from ConvFile reaches the host, the object destroyed",
     AnExceptionReachesTheHostAfterTheObjectIsDestroyed},
    {"EncodeJPEG_Main: called by its decorated name through GetProcAddress",
     ByItsDecoratedNameThroughGetProcAddress},
};

}  // namespace

HOST_SUITE(kEncodeJpegSuite, kCases);

}  // namespace host
