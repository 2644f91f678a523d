/*
 * Replaces the picture library in tests: CPictureLibrary's members are defined here and share one
 * State under g_mutex. A test calls Reset first, then PrepareDIBWill or ThrowFromConvFile to
 * choose other behaviour, since Reset restores the defaults. The constructor, destructor,
 * PrepareDIB and ConvFile then add to the record, which Recorded returns as a copy, and LiveBlocks
 * tells whether blocks were left unreleased.
 */
#include "testing/doubles/picture_library_double.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "ridariv/ridariv.h"
#include "win32/win32.h"

#if !defined(_WIN32)
#include "testing/held.h"
#endif

namespace picture_library_double {
namespace {

struct State {
  Record record;
  Prepare prepare = Prepare::kAllocate;
  int conv_file_result = 0;
  bool conv_file_throws = false;
  int throw_id = 0;
  std::vector<HGLOBAL> made;  // by PrepareDIB, for Windows's count
};

std::mutex g_mutex;

State& TheState() {
  static State s;
  return s;
}

}  // namespace

void Reset(int conv_file_result) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The handles in made are forgotten, not freed, so blocks still alive stop counting towards
  // LiveBlocks on Windows.
  TheState() = State{};
  TheState().conv_file_result = conv_file_result;
}

void PrepareDIBWill(Prepare what) {
  std::lock_guard<std::mutex> lock(g_mutex);
  TheState().prepare = what;
}

void ThrowFromConvFile(int id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  TheState().conv_file_throws = true;
  TheState().throw_id = id;
}

Record Recorded() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return TheState().record;
}

#if defined(_WIN32)
std::size_t LiveBlocks() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::vector<HGLOBAL>& made = TheState().made;
  return static_cast<std::size_t>(std::count_if(made.begin(), made.end(), [](HGLOBAL block) {
    return GlobalFlags(block) != GMEM_INVALID_HANDLE;
  }));
}
#else
std::size_t LiveBlocks() { return testutil::HeldNow().blocks; }
#endif

}  // namespace picture_library_double

using picture_library_double::Failure;
using picture_library_double::g_mutex;
using picture_library_double::Prepare;
using picture_library_double::TheState;

CPictureLibrary::CPictureLibrary() {
  std::lock_guard<std::mutex> lock(g_mutex);
  TheState().record.constructed.push_back(this);
}

CPictureLibrary::~CPictureLibrary() {
  std::lock_guard<std::mutex> lock(g_mutex);
  TheState().record.destroyed.push_back(this);
}

// Like the real library: a movable block with a filled header and zero
// padding. Padding bytes are set to 0xEE here instead, so that a test can see
// they are never written.
void* CPictureLibrary::PrepareDIB(int width, int height) {
  Prepare prepare;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Counted before the outcome is chosen, so calls that fail or throw are in the record too.
    ++TheState().record.prepare_dib_calls;
    prepare = TheState().prepare;
  }
  if (prepare == Prepare::kFail) return nullptr;
  if (prepare == Prepare::kThrow) throw Failure{0};
  // Rows take three bytes a pixel, rounded up to a multiple of four: width 5 gives 15 bytes and a
  // stride of 16, so height 2 makes 40 + 32 = 72 bytes in all.
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  const std::size_t size = 40 + stride * static_cast<std::size_t>(height);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
  std::memset(p, 0xEE, size);
  std::int32_t header[10] = {40, width, height, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(p, header, sizeof header);
  GlobalUnlock(block);
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<HGLOBAL>& made = TheState().made;
  // Windows may hand out a freed block's handle again; listing it twice would make LiveBlocks
  // count one block twice.
  if (std::find(made.begin(), made.end(), block) == made.end()) made.push_back(block);
  return block;
}

int CPictureLibrary::ConvFile(char* source_file, char* dest_file, int conversion, int dpi,
                              int subsampling, int flags, int quality) {
  int result;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Recorded before the throw, so a call that throws is still seen.
    TheState().record.conv_file_calls.push_back(
        {this, source_file, dest_file, conversion, {dpi, subsampling, flags, quality}});
    if (TheState().conv_file_throws) throw Failure{TheState().throw_id};
    result = TheState().conv_file_result;
  }
  return result;
}
