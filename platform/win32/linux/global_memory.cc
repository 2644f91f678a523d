// Global memory blocks with the Win32 semantics.
//
// Every live block is in one registry keyed by its handle, so a value that
// was never allocated or was already freed is refused rather than
// dereferenced. A fixed block's handle is its address. A movable block's
// handle is an address inside a reserved, inaccessible range, so it can never
// equal a block address and faults if used as a pointer, as on Windows.
//
// Blocks of kLargeBlock bytes or more come straight from mmap: the kernel's
// pages are already zero, so GMEM_ZEROINIT costs nothing, and huge pages cut
// the page faults of filling them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "errors.h"
#include "layer_stats.h"

namespace {

using win32_layer::Fail;

constexpr size_t kLargeBlock = size_t{1} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

// The movable-handle range: kHandleSlots values, kHandleStep bytes apart.
constexpr size_t kHandleStep = 16;
constexpr size_t kHandleSlots = size_t{1} << 20;

struct Block {
  void* data;  // null for a movable block of 0 bytes (a discarded block)
  size_t size;
  size_t mapped;  // bytes mapped with mmap, or 0 for malloc
  bool movable;
  unsigned locks;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, Block> blocks;
  uintptr_t handle_base = 0;  // start of the movable-handle range
  size_t next_slot = 0;
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // never destroyed: blocks may outlive statics
  return *r;
}

void* MapLarge(size_t size, size_t* mapped) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - kHugePage - page) return nullptr;
  const size_t length = (size + page - 1) / page * page;
  // Over-map by one huge page and trim, so the block starts on a huge-page
  // boundary and the kernel can back it with huge pages from the first byte.
  const size_t padded = length + kHugePage;
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = aligned + length;
  if (start + padded > end) ::munmap(reinterpret_cast<void*>(end), start + padded - end);
  void* data = reinterpret_cast<void*>(aligned);
  ::madvise(data, length, MADV_HUGEPAGE);  // advice only; fine if refused
  *mapped = length;
  return data;
}

void Release(const Block& block) {
  if (block.mapped) {
    ::munmap(block.data, block.mapped);
  } else {
    std::free(block.data);
  }
}

// A movable-handle value not in use, or 0 if none is left. Values are handed
// out in turn, so a freed handle is not reused soon. Needs the mutex.
uintptr_t NewMovableHandle(Registry& r) {
  if (!r.handle_base) {
    void* range = ::mmap(nullptr, kHandleSlots * kHandleStep, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return 0;
    r.handle_base = reinterpret_cast<uintptr_t>(range);
  }
  for (size_t tries = 0; tries < kHandleSlots; ++tries) {
    const uintptr_t handle = r.handle_base + (r.next_slot * kHandleStep) + 8;
    r.next_slot = (r.next_slot + 1) % kHandleSlots;
    if (!r.blocks.count(handle)) return handle;
  }
  return 0;
}

}  // namespace

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  const bool movable = (uFlags & GMEM_MOVEABLE) != 0;
  const bool zero = (uFlags & GMEM_ZEROINIT) != 0;
  Block block{nullptr, dwBytes, 0, movable, 0};
  if (dwBytes >= kLargeBlock) {
    block.data = MapLarge(dwBytes, &block.mapped);
  } else if (dwBytes > 0 || !movable) {
    // A fixed block of 0 bytes is still a distinct, valid pointer.
    const size_t n = dwBytes ? dwBytes : 1;
    block.data = zero ? std::calloc(1, n) : std::malloc(n);
  }
  if (!block.data && (dwBytes > 0 || !movable))
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});

  Registry& r = TheRegistry();
  uintptr_t handle = 0;
  try {
    std::lock_guard<std::mutex> lock(r.mutex);
    handle = movable ? NewMovableHandle(r) : reinterpret_cast<uintptr_t>(block.data);
    if (handle) r.blocks.emplace(handle, block);
  } catch (...) {
    handle = 0;
  }
  if (!handle) {
    if (block.data) Release(block);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});
  }
  return reinterpret_cast<HGLOBAL>(handle);
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.blocks.find(reinterpret_cast<uintptr_t>(hMem));
  if (it == r.blocks.end()) return Fail(ERROR_INVALID_HANDLE, LPVOID{nullptr});
  Block& block = it->second;
  if (!block.data) return Fail(win32_layer::kErrorDiscarded, LPVOID{nullptr});
  if (block.movable) ++block.locks;
  return block.data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.blocks.find(reinterpret_cast<uintptr_t>(hMem));
  if (it == r.blocks.end()) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Block& block = it->second;
  if (!block.movable) return TRUE;  // a fixed block has no lock count
  if (block.locks == 0) return Fail(ERROR_NOT_LOCKED, FALSE);
  if (--block.locks == 0) return Fail(NO_ERROR, FALSE);
  return TRUE;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;  // as LocalFree: freeing null does nothing
  Block block;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.blocks.find(reinterpret_cast<uintptr_t>(hMem));
    if (it == r.blocks.end()) return Fail(ERROR_INVALID_HANDLE, hMem);
    block = it->second;
    r.blocks.erase(it);
  }
  if (block.data) Release(block);
  return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.blocks.find(reinterpret_cast<uintptr_t>(hMem));
  if (it == r.blocks.end()) return Fail(ERROR_INVALID_HANDLE, SIZE_T{0});
  return it->second.size;
}

size_t Win32Layer_LiveBlocks(void) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.blocks.size();
}

}  // extern "C"
