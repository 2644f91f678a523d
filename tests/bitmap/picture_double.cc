/*
 * Counts and outcomes pass through the one State behind state(): the constructor, destructor and
 * PrepareDIB add to it, and its prepare field picks a block, null or an exception. Both persist
 * until Reset, so a test calls that before it sets an outcome.
 */
#include "bitmap/picture_double.h"

#include <cstdint>
#include <cstring>

#include "ridariv/ridariv.h"
#include "win32/win32.h"

#if defined(_WIN32)
#include <algorithm>
#include <mutex>
#include <vector>
#else
#include "support/held.h"
#endif

namespace picture_double {

#if defined(_WIN32)
namespace {
std::mutex g_madeMutex;
std::vector<HGLOBAL> g_made;

void RecordMade(HGLOBAL block) {
  std::lock_guard<std::mutex> lock(g_madeMutex);
  // Windows may give a freed block's handle value to a later one; listed twice, that live block
  // would count as two.
  if (std::find(g_made.begin(), g_made.end(), block) == g_made.end()) g_made.push_back(block);
}
}  // namespace

std::size_t LiveBlocks() {
  std::lock_guard<std::mutex> lock(g_madeMutex);
  return static_cast<std::size_t>(std::count_if(g_made.begin(), g_made.end(), [](HGLOBAL block) {
    return GlobalFlags(block) != GMEM_INVALID_HANDLE;
  }));
}
#else
void RecordMade(HGLOBAL) {}

std::size_t LiveBlocks() { return testutil::HeldNow().blocks; }
#endif

State& state() {
  static State s;
  return s;
}

void Reset() {
  state().constructed = 0;
  state().destroyed = 0;
  state().prepareCalls = 0;
  state().prepare = Prepare::kAllocate;
#if defined(_WIN32)
  std::lock_guard<std::mutex> lock(g_madeMutex);
  // Forgets the handles without freeing them, so a block still alive drops out of LiveBlocks.
  g_made.clear();
#endif
}

}  // namespace picture_double

using picture_double::Prepare;
using picture_double::state;

CPictureLibrary::CPictureLibrary() { ++state().constructed; }
CPictureLibrary::~CPictureLibrary() { ++state().destroyed; }

// Like the real library: a movable block with a filled header and zero
// padding. Padding bytes are set to 0xEE here instead, so that a test can see
// they are never written.
void* CPictureLibrary::PrepareDIB(int width, int height) {
  // Counted before the outcome is chosen, so calls that fail or throw count too.
  ++state().prepareCalls;
  if (state().prepare == Prepare::kFail) return nullptr;
  if (state().prepare == Prepare::kThrow) throw picture_double::PrepareError();
  // Rounds up to whole 4-byte words: width 5 gives (15 + 3) / 4 * 4 = 16, one padding byte.
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  const std::size_t size = 40 + stride * static_cast<std::size_t>(height);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
  std::memset(p, 0xEE, size);
  std::int32_t header[10] = {40, width, height, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(p, header, sizeof header);
  GlobalUnlock(block);
  picture_double::RecordMade(block);
  return block;
}

int CPictureLibrary::ConvFile(char*, char*, int, int, int, int, int) { return -1; }
