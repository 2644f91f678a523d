// The TIFF structure that EXIF data is: a byte order ("II" little-endian,
// "MM" big-endian), 42, the offset of the first directory; directories of
// 12-byte entries (tag, type, count, the value or its offset), each ending
// with the offset of the next. Offsets count from the structure's start.
#ifndef RIDARIV_TIFF_H
#define RIDARIV_TIFF_H

#include <cstddef>
#include <cstdint>

namespace ridariv {

constexpr unsigned kTiffShort = 3;
constexpr unsigned kTiffLong = 4;
constexpr unsigned kTiffRational = 5;
constexpr unsigned kTiffIfd = 13;
constexpr std::size_t kTiffEntrySize = 12;

// Reads a TIFF structure's fields in its byte order; every read must lie
// within Has().
class Tiff {
 public:
  Tiff(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // "II" or "MM", then 42.
  bool Valid() const {
    if (size_ < 8 || data_[0] != data_[1] || (data_[0] != 'I' && data_[0] != 'M')) return false;
    return U16(2) == 42;
  }
  bool little() const { return data_[0] == 'I'; }
  bool Has(std::uint64_t at, std::uint64_t n) const { return at <= size_ && n <= size_ - at; }
  unsigned U16(std::size_t at) const {
    const std::uint8_t* p = data_ + at;
    return little() ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
  }
  std::uint32_t U32(std::size_t at) const {
    const std::uint8_t* p = data_ + at;
    return little() ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                          std::uint32_t(p[3]) << 24
                    : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                          std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Writes `v` at `p` in the byte order `little` says.
inline void PutTiff16(std::uint8_t* p, unsigned v, bool little) {
  p[little ? 0 : 1] = static_cast<std::uint8_t>(v);
  p[little ? 1 : 0] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutTiff32(std::uint8_t* p, std::uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) p[little ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace ridariv

#endif  // RIDARIV_TIFF_H
