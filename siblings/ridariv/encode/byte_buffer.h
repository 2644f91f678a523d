// Memory that grows as an encoder fills it, kept from one use to the next.
#ifndef RIDARIV_BYTE_BUFFER_H
#define RIDARIV_BYTE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace ridariv {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { std::free(data_); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  void set_size(std::size_t size) { size_ = size; }

  // Room for at least `bytes`, the contents kept; false when memory ran out.
  bool Reserve(std::size_t bytes) {
    if (bytes <= capacity_) return true;
    void* grown = std::realloc(data_, bytes);
    if (!grown) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = bytes;
    return true;
  }

  // Gives the memory back.
  void Release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = size_ = 0;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace ridariv

#endif  // RIDARIV_BYTE_BUFFER_H
