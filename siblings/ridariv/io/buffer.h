// Uninitialised memory for whole images and files.
//
// Large buffers come straight from mmap with transparent huge pages asked
// for: filling tens of megabytes of fresh 4 KiB pages costs more than the
// copying itself.
#ifndef RIDARIV_BUFFER_H
#define RIDARIV_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace ridariv {

class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { reset(); }
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // `bytes` of memory, or an empty buffer when there is none to be had.
  static Buffer Allocate(std::size_t bytes);

  std::uint8_t* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t mapped_ = 0;  // the mapping's length, or 0 for malloc'd memory
};

}  // namespace ridariv

#endif  // RIDARIV_BUFFER_H
