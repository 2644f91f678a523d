#include "bitmap/picture_double.h"

#include <cstdint>
#include <cstring>

#include "ridariv/ridariv.h"
#include "win32/win32.h"

namespace picture_double {

State& state() {
  static State s;
  return s;
}

void Reset() {
  state().constructed = 0;
  state().destroyed = 0;
  state().prepareCalls = 0;
  state().prepare = Prepare::kAllocate;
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
  ++state().prepareCalls;
  if (state().prepare == Prepare::kFail) return nullptr;
  if (state().prepare == Prepare::kThrow) throw picture_double::PrepareError();
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  const std::size_t size = 40 + stride * static_cast<std::size_t>(height);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
  std::memset(p, 0xEE, size);
  std::int32_t header[10] = {40, width, height, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(p, header, sizeof header);
  GlobalUnlock(block);
  return block;
}

int CPictureLibrary::ConvFile(char*, char*, int, int, int, int, int) { return -1; }
