// SaveBMP through vavedad.dll: the file it writes, read back byte by byte
// against hand-computed values, the blocks it releases and keeps, and the
// picture library's part in scaling.
#include <stdio.h>

#include "harness.h"
#include "ridariv_stand_in.h"
#include "support.h"
#include "vavedad/vavedad.h"

namespace host {
namespace {

BYTE g_file[64 * 1024];

// SaveBMP of a fresh width x height block into "out.bmp" of the case; the
// file's size, its bytes in g_file (-1: no file).
long Save(int width, int height, int boxWidth, int boxHeight, int dpi, int keep) {
  RidarivStandIn_Reset(0);
  HGLOBAL block = MakeDib(width, height);
  Path out = InCase("out.bmp");
  CFileExporter exporter;
  exporter.SaveBMP(out.text, boxWidth, boxHeight, block, dpi, keep);
  if (keep) GlobalFree(block);
  return ReadBytes(out.text, g_file, sizeof g_file);
}

void HeaderOfAThreeByTwoImage() {
  // 3 pixels make 9 bytes, padded to a stride of 12: 54 + 2 x 12 = 78.
  if (!CHECK_EQ(Save(3, 2, 0, 0, 300, 1), 78)) return;
  const DWORD want[][3] = {// offset, bytes, value
                           {0, 2, 0x4D42}, {2, 4, 78},     {6, 2, 0},  {8, 2, 0},
                           {10, 4, 54},    {14, 4, 40},    {18, 4, 3}, {22, 4, 2},
                           {26, 2, 1},     {28, 2, 24},    {30, 4, 0}, {34, 4, 0},
                           {38, 4, 11811}, {42, 4, 11811}, {46, 4, 0}, {50, 4, 0}};
  for (const auto& field : want) {
    const DWORD got = field[1] == 2 ? U16(g_file + field[0]) : U32(g_file + field[0]);
    if (!CHECK_EQ(got, field[2])) printf("      at offset %lu\n", field[0]);
  }
}

void PixelsAndPaddingCopiedAsStored() {
  if (!CHECK_EQ(Save(3, 2, 0, 0, 0, 1), 78)) return;
  for (DWORD i = 0; i < 24; ++i) CHECK_EQ(g_file[54 + i], PatternByte(i / 12, i % 12));
}

void ResolutionInPixelsPerMetre() {
  // The rounded table, and trunc(dpi x 39.37) for the rest: 3936.9999... for
  // 100 dpi, -39.37 for -1.
  const long long cases[][2] = {{0, 0},        {75, 2953},   {100, 3936},
                                {150, 5905},   {300, 11811}, {600, 23622},
                                {1200, 47244}, {1, 39},      {-1, 0xFFFFFFD9}};
  for (const auto& c : cases) {
    if (!CHECK_EQ(Save(1, 1, 0, 0, static_cast<int>(c[0]), 0), 58)) continue;
    if (!CHECK_EQ(U32(g_file + 38), c[1]) || !CHECK_EQ(U32(g_file + 42), c[1]))
      printf("      for %d dpi\n", static_cast<int>(c[0]));
  }
}

void ScalingGoesThroughPrepareDIB() {
  // 4 x 2 into a box of 2 x 1: one row, source row 1, columns 1 and 3.
  if (!CHECK_EQ(Save(4, 2, 2, 1, 0, 1), 54 + 8)) return;
  CHECK_EQ(U32(g_file + 18), 2);
  CHECK_EQ(U32(g_file + 22), 1);
  for (int c = 0; c < 2; ++c) {
    const DWORD column = c == 0 ? 1 : 3;
    for (DWORD b = 0; b < 3; ++b) CHECK_EQ(g_file[54 + 3 * c + b], PatternByte(1, 3 * column + b));
  }
  RidarivStandInRecord r;
  RidarivStandIn_Get(&r);
  CHECK_EQ(r.prepareCalls, 1);
  CHECK_EQ(r.prepareWidth, 2);
  CHECK_EQ(r.prepareHeight, 1);
  CHECK_EQ(r.constructed, 1);
  CHECK_EQ(r.destroyed, 1);
  CHECK(r.prepareObject == r.lastConstructed && r.lastDestroyed == r.lastConstructed);

  // 40 x 20 into 10 x 10 fits to 10 x 5: a stride of 32, 54 + 160 bytes.
  if (CHECK_EQ(Save(40, 20, 10, 10, 0, 0), 214)) {
    CHECK_EQ(U32(g_file + 18), 10);
    CHECK_EQ(U32(g_file + 22), 5);
  }
}

void BlocksReleasedAsOwnershipSays() {
  for (int keep = 0; keep < 2; ++keep) {
    for (int scaled = 0; scaled < 2; ++scaled) {
      RidarivStandIn_Reset(0);
      HGLOBAL block = MakeDib(4, 2);
      Path out = InCase(scaled ? "scaled.bmp" : "same.bmp");
      CFileExporter exporter;
      exporter.SaveBMP(out.text, scaled ? 2 : 0, 1, block, 0, keep);
      CHECK_EQ(ReadBytes(out.text, g_file, sizeof g_file), scaled ? 62 : 54 + 24);
      if (keep) {
        if (!CHECK(DibIsIntact(block, 4, 2))) printf("      scaled %d\n", scaled);
        GlobalFree(block);
      } else if (!CHECK(IsReleased(block))) {
        printf("      scaled %d\n", scaled);
      }
    }
  }
}

void BlocksItCannotUseMakeNoFile() {
  struct Bad {
    const char* what;
    int width, height;
    DWORD shortBy;
  };
  const Bad cases[] = {{"top-down", 2, -2, 0},
                       {"zero width", 0, 2, 0},
                       {"zero height", 2, 0, 0},
                       {"pixels missing", 2, 2, 1}};
  Path out = InCase("out.bmp");
  for (const Bad& bad : cases) {
    for (int keep = 0; keep < 2; ++keep) {
      HGLOBAL block = MakeDib(bad.width, bad.height, bad.shortBy);
      CFileExporter exporter;
      exporter.SaveBMP(out.text, 0, 0, block, 0, keep);
      const bool released = IsReleased(block);
      if (!CHECK(!Exists(out.text)) || !CHECK(released == !keep))
        printf("      %s, keep %d\n", bad.what, keep);
      if (!released) GlobalFree(block);
    }
  }
  CFileExporter exporter;
  exporter.SaveBMP(out.text, 0, 0, nullptr, 0, 0);
  CHECK(!Exists(out.text));
}

void SizesBeyondTheFileFormatAreRefused() {
  // A fitted size whose bytes fill 32 bits exactly three times over
  // (65536 x 65536 x 3) or more: wrapped, it would be a tiny block; it must
  // be refused before the picture library is asked for one.
  const int boxes[][2] = {{65536, 65536}, {70000, 70000}, {2000000000, 2000000000}};
  Path out = InCase("out.bmp");
  for (const auto& box : boxes) {
    RidarivStandIn_Reset(0);
    HGLOBAL block = MakeDib(1, 1);
    CFileExporter exporter;
    exporter.SaveBMP(out.text, box[0], box[1], block, 0, 1);
    RidarivStandInRecord r;
    RidarivStandIn_Get(&r);
    if (!CHECK(!Exists(out.text)) || !CHECK_EQ(r.prepareCalls, 0))
      printf("      box %d x %d\n", box[0], box[1]);
    CHECK(DibIsIntact(block, 1, 1));
    GlobalFree(block);
  }
  // A header that says 40000 x 40000 (4.8 GB of pixels) in a small block.
  HGLOBAL block = MakeHeader(40000, 40000, 40 + 64);
  CFileExporter exporter;
  exporter.SaveBMP(out.text, 0, 0, block, 0, 0);
  CHECK(!Exists(out.text));
  CHECK(IsReleased(block));
}

void AnExistingFileIsReplaced() {
  Path out = InCase("out.bmp");
  static const BYTE kOld[1000] = {'o', 'l', 'd'};
  WriteBytes(out.text, kOld, sizeof kOld);
  CHECK_EQ(Save(3, 2, 0, 0, 0, 0), 78);
}

void NoBlockFromPrepareDIBMakesNoFile() {
  RidarivStandIn_Reset(0);
  RidarivStandIn_BreakPrepareDIB(1, 0);
  HGLOBAL block = MakeDib(4, 2);
  Path out = InCase("out.bmp");
  CFileExporter exporter;
  exporter.SaveBMP(out.text, 2, 1, block, 0, 1);
  CHECK(!Exists(out.text));
  CHECK(DibIsIntact(block, 4, 2));
  GlobalFree(block);
  RidarivStandInRecord r;
  RidarivStandIn_Get(&r);
  CHECK_EQ(r.prepareCalls, 1);
  CHECK_EQ(r.destroyed, r.constructed);
}

void AnExceptionFromPrepareDIBReachesTheHost() {
  for (int keep = 0; keep < 2; ++keep) {
    RidarivStandIn_Reset(0);
    RidarivStandIn_BreakPrepareDIB(2, 77 + keep);
    HGLOBAL block = MakeDib(4, 2);
    Path out = InCase("out.bmp");
    int caught = 0;
    try {
      CFileExporter exporter;
      exporter.SaveBMP(out.text, 2, 1, block, 0, keep);
    } catch (const RidarivStandInFailure& failure) {
      caught = failure.code;
    }
    CHECK_EQ(caught, 77 + keep);
    RidarivStandInRecord r;
    RidarivStandIn_Get(&r);
    CHECK_EQ(r.constructed, 1);
    CHECK_EQ(r.destroyed, 1);
    CHECK(!Exists(out.text));
    if (keep) {
      CHECK(DibIsIntact(block, 4, 2));  // unlocked again on the way out
      GlobalFree(block);
    } else {
      CHECK(IsReleased(block));
    }
  }
}

const Case kCases[] = {
    {"SaveBMP: the header of a 3 x 2 image", HeaderOfAThreeByTwoImage},
    {"SaveBMP: pixels and row padding copied as stored", PixelsAndPaddingCopiedAsStored},
    {"SaveBMP: dpi as pixels per metre", ResolutionInPixelsPerMetre},
    {"SaveBMP: scaling through PrepareDIB", ScalingGoesThroughPrepareDIB},
    {"SaveBMP: blocks released as keepSource says", BlocksReleasedAsOwnershipSays},
    {"SaveBMP: blocks it cannot use make no file", BlocksItCannotUseMakeNoFile},
    {"SaveBMP: sizes beyond the file format are refused, not wrapped",
     SizesBeyondTheFileFormatAreRefused},
    {"SaveBMP: an existing file is replaced", AnExistingFileIsReplaced},
    {"SaveBMP: no block from PrepareDIB, no file", NoBlockFromPrepareDIBMakesNoFile},
    {"SaveBMP: an exception from PrepareDIB reaches the host",
     AnExceptionFromPrepareDIBReachesTheHost},
};

}  // namespace

HOST_SUITE(kSaveBmpSuite, kCases);

}  // namespace host
