/*
 * Takes memory from mmap or the heap by size and gives it back the same way; mapped_ alone tells
 * reset() which, so a move carries both fields and leaves its source empty.
 */
#include "ridariv/io/buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

#include "ridariv/io/posix_calls.h"

namespace ridariv {
namespace {

constexpr std::size_t kMapThreshold = std::size_t(4) << 20;

}  // namespace

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

Buffer Buffer::Allocate(std::size_t bytes) {
  Buffer buffer;
  if (bytes >= kMapThreshold) {
    void* p =
        posix::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FAILED is not null, so it must not reach data_, where it would pass for memory.
    if (p == MAP_FAILED) return buffer;
    posix::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without it the memory still works
    buffer.data_ = static_cast<std::uint8_t*>(p);
    buffer.mapped_ = bytes;
  } else {
    // malloc(0) may return null, which callers would take for a failure.
    buffer.data_ = static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
  }
  return buffer;
}

void Buffer::reset() {
  if (mapped_) {
    posix::munmap(data_, mapped_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  mapped_ = 0;
}

}  // namespace ridariv
