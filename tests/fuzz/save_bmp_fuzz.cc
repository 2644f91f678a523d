// SaveBMP on a DIB block made from the input.
//
// Input: 16 bytes of settings, then the block's bytes (a header that may lie
// about width, height and bit count, and a pixel area of whatever length is
// left):
//   0..3   box_width   (int32, little-endian)
//   4..7   box_height  (int32)
//   8..11  dpi        (int32)
//   12     bit 0 keepSource, bit 1 a movable block (else fixed), bit 2 the
//          old system family
//   13     a platform call to fail: 0 none, else bits 0..3 pick the call,
//          bits 4..6 its nth call (1..8), bit 7 persistent
//   14     0, or 1 + the bytes the first WriteFile writes (a short write)
//   15     the last-error code of the failed call (one of kErrors)
//
// The box is not limited, so the size checks see every value, but an input
// whose fitted size is a legal image of more than kMaxPixelBytes is skipped:
// a 4 GiB file is legal, and the fuzzer would spend its memory writing it.
//
// Checked independently after each call: the file is absent or a complete,
// self-consistent 24-bit BMP of the fitted size (with the block's own bytes
// when not scaled); without a fault it is there exactly when the block is
// readable and the fitted size writable; no block, handle or descriptor is
// left over; a kept block is unchanged; no other file appears but the
// temporary file of a write whose delete was failed.
#include <cstring>

#include "bitmap/dib.h"
#include "bitmap/fit_to_box.h"
#include "fuzz_support.h"
#include "fuzz_target.h"
#include "testing/faults/win32_fault_injector.h"
#include "testing/held.h"
#include "testing/test_util.h"
#include "vavedad/vavedad.h"

namespace {

using testutil::Bytes;
using win32::Call;

constexpr std::size_t kSettings = 16;
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{1} << 20;

// The calls a fault may hit. GlobalFree is left out: a block whose release
// fails stays allocated whatever the caller does, so it is no finding.
constexpr Call kFaultable[] = {Call::GlobalAlloc,
                               Call::GlobalLock,
                               Call::GlobalUnlock,
                               Call::GlobalSize,
                               Call::CreateFileA,
                               Call::WriteFile,
                               Call::CloseHandle,
                               Call::DeleteFileA,
                               Call::GetVersionExA,
                               Call::LockFileEx,
                               Call::FlushFileBuffers,
                               Call::GetFileType,
                               Call::GetFinalPathNameByHandleA,
                               Call::GetFileInformationByHandle,
                               Call::MoveFileExA,
                               Call::PathRemoveFileSpecA};
// 6 and 87 are the codes on which LockBlock, on the old family, takes the
// handle itself for the pointer.
constexpr DWORD kErrors[] = {ERROR_NOT_ENOUGH_MEMORY, ERROR_DISK_FULL, ERROR_INVALID_HANDLE,
                             ERROR_INVALID_PARAMETER};

struct Settings {
  int box_width, box_height, dpi;
  bool keep, movable, old_family;
  int fault;  // the settings byte, 0 for none
  int short_write;
  DWORD error;
};

// The fitted size as SaveBMP is to compute it, or false if the block is not
// one it may read.
bool FittedSize(const Bytes& block, const Settings& s, int* width, int* height) {
  if (block.size() < vavedad::kInfoHeaderSize) return false;
  const std::int32_t w = testutil::I32(block.data() + 4);
  const std::int32_t h = testutil::I32(block.data() + 8);
  if (!vavedad::IsReadableDib(w, h, block.size())) return false;
  *width = w;
  *height = h;
  if (s.box_width != 0) {
    *width = s.box_width;
    *height = s.box_height;
  }
  vavedad::FitToBox(w, h, *width, *height);
  return true;
}

// The header of every BMP file SaveBMP writes, field by field.
void CheckFile(const Bytes& file, int width, int height, const Bytes& block, bool scaled, int dpi) {
  using testutil::I32;
  using testutil::U16;
  using testutil::U32;
  FUZZ_CHECK(file.size() >= 54, "a BMP file is shorter than its header");
  const std::uint8_t* p = file.data();
  FUZZ_CHECK(p[0] == 'B' && p[1] == 'M', "bfType");
  FUZZ_CHECK(U32(p + 2) == file.size(), "bfSize is not the file's length");
  FUZZ_CHECK(U32(p + 6) == 0 && U32(p + 10) == 54 && U32(p + 14) == 40, "header layout");
  FUZZ_CHECK(I32(p + 18) == width && I32(p + 22) == height, "the fitted size");
  FUZZ_CHECK(U16(p + 26) == 1 && U16(p + 28) == 24 && U32(p + 30) == 0 && U32(p + 34) == 0,
             "planes, bit count, compression");
  FUZZ_CHECK(U32(p + 38) == U32(p + 42) && U32(p + 46) == 0 && U32(p + 50) == 0,
             "resolution and colour fields");
  const std::int64_t stride = (3 * std::int64_t{width} + 3) / 4 * 4;
  FUZZ_CHECK(file.size() == 54 + static_cast<std::uint64_t>(stride) * height,
             "the file is not header plus stride x height");
  static const struct {
    int dpi;
    std::int32_t per_metre;
  } kTable[] = {{0, 0},       {75, 2953},   {100, 3936},  {150, 5905},
                {300, 11811}, {600, 23622}, {1200, 47244}};
  for (const auto& row : kTable)
    if (dpi == row.dpi) FUZZ_CHECK(I32(p + 38) == row.per_metre, "resolution");
  if (!scaled)
    FUZZ_CHECK(std::memcmp(p + 54, block.data() + 40, file.size() - 54) == 0,
               "an unscaled file does not hold the block's pixel bytes");
}

HGLOBAL MakeBlock(const Bytes& bytes, bool movable) {
  HGLOBAL block = ::GlobalAlloc(movable ? GMEM_MOVEABLE : GMEM_FIXED, bytes.size());
  FUZZ_CHECK(block, "the harness could not allocate its block");
  if (!bytes.empty()) {
    void* p = ::GlobalLock(block);
    std::memcpy(p, bytes.data(), bytes.size());
    ::GlobalUnlock(block);
  }
  return block;
}

// Whether the handle names a live block (GlobalSize is 0 also for a live
// block of 0 bytes, which is told apart by the last error).
bool IsLive(HGLOBAL block) {
  ::SetLastError(NO_ERROR);
  return ::GlobalSize(block) != 0 || ::GetLastError() != ERROR_INVALID_HANDLE;
}

}  // namespace

int FuzzOne(const std::uint8_t* data, std::size_t size) {
  if (size < kSettings) return 0;
  Settings s;
  s.box_width = testutil::I32(data + 0);
  s.box_height = testutil::I32(data + 4);
  s.dpi = testutil::I32(data + 8);
  s.keep = data[12] & 1;
  s.movable = data[12] & 2;
  s.old_family = data[12] & 4;
  s.fault = data[13];
  s.short_write = data[14];
  s.error = kErrors[data[15] % (sizeof kErrors / sizeof kErrors[0])];
  const Bytes block_bytes(data + kSettings, data + size);

  int width = 0, height = 0;
  const bool readable = FittedSize(block_bytes, s, &width, &height);
  const bool writable = readable && vavedad::FitsBmpFile(width, height);
  if (writable && vavedad::RowStride(width) * static_cast<std::uint64_t>(height) > kMaxPixelBytes)
    return 0;
  const bool scaled = readable && (width != testutil::I32(block_bytes.data() + 4) ||
                                   height != testutil::I32(block_bytes.data() + 8));
  // On the old family a lock refused with 6 or 87 makes LockBlock take the
  // handle for the pointer, as that family's fixed blocks are. A movable
  // handle (the caller's, or the scaled copy's) is no pointer on any system,
  // and no real lock of a valid one fails so; that pairing is not made.
  if (s.old_family && (s.movable || scaled) &&
      (s.error == ERROR_INVALID_HANDLE || s.error == ERROR_INVALID_PARAMETER))
    s.error = ERROR_NOT_ENOUGH_MEMORY;

  // A failed GlobalSize leaves SaveBMP to trust the header, as it must where
  // the size cannot be had; no real system fails it on a block just opened,
  // so the failure is only paired with blocks as long as their header says.
  const Call faulted = kFaultable[(s.fault & 15) % (sizeof kFaultable / sizeof kFaultable[0])];
  if (s.fault && faulted == Call::GlobalSize && !readable) s.fault = 0;

  fuzzsupport::ScratchDir& dir = fuzzsupport::ScratchDir::Get();
  dir.Clear();
  std::string path = dir.File("out.bmp");
  const testutil::Held before = testutil::HeldNow();

  HGLOBAL block = MakeBlock(block_bytes, s.movable);
  bool fired = false;
  {
    win32::faults::FaultInjector faults;
    if (s.old_family) faults.SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
    if (s.fault) faults.FailCall(faulted, 1 + ((s.fault >> 4) & 7), s.error, (s.fault & 128) != 0);
    if (s.short_write) faults.ShortWrite(1, static_cast<DWORD>(s.short_write - 1));
    CFileExporter exporter;
    exporter.SaveBMP(&path[0], s.box_width, s.box_height, block, s.dpi, s.keep ? 1 : 0);
    fired = faults.Fired();
  }

  // The file is written to a temporary one that takes its place only when
  // complete; if the delete of a temporary file is failed, it has to stay.
  if (testutil::Exists(path)) {
    FUZZ_CHECK(writable, "a file was written for a block that cannot be written");
    CheckFile(testutil::ReadFile(path), width, height, block_bytes, scaled, s.dpi);
  } else {
    FUZZ_CHECK(fired || !writable, "no file for a block that can be written");
  }
  // Beside it, only what a faulted call could not remove (its lock file,
  // its new file), which the next call removes.
  auto names = dir.List();
  names.erase("out.bmp");
  for (const auto& name : names) {
    FUZZ_CHECK(fired && testutil::IsReplacementLeftover(name),
               "a stray file in the output directory");
  }
  if (!names.empty()) {
    // A 1 x 1 image, handed over.
    Bytes pixel(vavedad::kInfoHeaderSize + 4, 0);
    pixel[0] = vavedad::kInfoHeaderSize;
    pixel[4] = pixel[8] = pixel[12] = 1;
    pixel[14] = 24;
    CFileExporter exporter;
    exporter.SaveBMP(&path[0], 0, 0, MakeBlock(pixel, true), 0, 0);
    names = dir.List();
    names.erase("out.bmp");
    FUZZ_CHECK(names.empty(), "a file left that the next call did not remove");
  }

  // The caller's block: kept unchanged, or released (unless it could not be
  // opened or a fault stood in the way).
  const bool live = IsLive(block);
  if (s.keep) {
    FUZZ_CHECK(live, "a kept block was released");
    if (!block_bytes.empty()) {
      const void* p = ::GlobalLock(block);
      FUZZ_CHECK(p && std::memcmp(p, block_bytes.data(), block_bytes.size()) == 0,
                 "a kept block was changed");
      ::GlobalUnlock(block);
    }
  } else {
    const bool could_open = !(s.movable && block_bytes.empty());
    FUZZ_CHECK(fired || !live || !could_open, "a block handed over was not released");
  }
  if (live) ::GlobalFree(block);

  const testutil::Held after = testutil::HeldNow();
  FUZZ_CHECK(after.blocks == before.blocks, "a global memory block leaked");
  FUZZ_CHECK(after.handles == before.handles, "a file handle leaked");
  FUZZ_CHECK(after.fds == before.fds, "a descriptor leaked");
  return 0;
}
