/*
 * Recognises, builds and reads EXIF payloads, which are a six-byte name followed by a TIFF
 * structure. Tiff reads numbers in the byte order the structure declares, and both the recognising
 * and the building rest on its Valid. ExifDensity walks the first directory, collects the two
 * resolutions and their unit, and reports a density only when all three are usable.
 */
#include "exif.h"

#include <cstring>

namespace ridariv {
namespace {

constexpr std::uint8_t kName[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr int kXResolution = 0x011A;
constexpr int kYResolution = 0x011B;
constexpr int kResolutionUnit = 0x0128;
constexpr int kTypeShort = 3;
constexpr int kTypeRational = 5;

class Tiff {
 public:
  Tiff(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The eight-byte minimum also covers the directory offset at byte 4, which ExifDensity reads
  // without a further check.
  bool Valid() const {
    if (size_ < 8) return false;
    if (data_[0] == 'I' && data_[1] == 'I') return U16(2) == 42;
    if (data_[0] == 'M' && data_[1] == 'M') return U16(2) == 42;
    return false;
  }
  // Written with a subtraction because at + n could wrap round for a large offset. U16 and U32
  // check nothing themselves, so callers ask here first.
  bool Has(std::size_t at, std::size_t n) const { return at <= size_ && n <= size_ - at; }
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
  bool little() const { return data_[0] == 'I'; }
  const std::uint8_t* data_;
  std::size_t size_;
};

// A RATIONAL value rounded to a whole number, or 0.
int RoundedRational(const Tiff& tiff, std::uint32_t at) {
  if (!tiff.Has(at, 8)) return 0;
  std::uint64_t numerator = tiff.U32(at), denominator = tiff.U32(at + 4);
  if (denominator == 0) return 0;
  // Half the denominator rounds to nearest: 3/2 gives (3 + 1) / 2 = 2. The 64-bit operands keep
  // the sum from overflowing.
  std::uint64_t value = (numerator + denominator / 2) / denominator;
  return value >= 1 && value <= 65535 ? static_cast<int>(value) : 0;
}

}  // namespace

bool IsExifPayload(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof kName + 8 && std::memcmp(data, kName, sizeof kName) == 0 &&
         Tiff(data + sizeof kName, size - sizeof kName).Valid();
}

Bytes ExifPayloadFromTiff(const std::uint8_t* data, std::size_t size) {
  Bytes payload;
  // The name takes six bytes of the marker, which leaves at most 65527 for the TIFF structure.
  if (Tiff(data, size).Valid() && size + sizeof kName <= kMaxMarkerPayload) {
    payload.resize(sizeof kName + size);
    std::memcpy(payload.data(), kName, sizeof kName);
    std::memcpy(payload.data() + sizeof kName, data, size);
  }
  return payload;
}

bool ExifDensity(const Bytes& payload, Density* density) {
  if (!IsExifPayload(payload.data(), payload.size())) return false;
  const Tiff tiff(payload.data() + sizeof kName, payload.size() - sizeof kName);
  const std::uint32_t directory = tiff.U32(4);
  if (!tiff.Has(directory, 2)) return false;
  const unsigned entries = tiff.U16(directory);
  int x = 0, y = 0;
  // TIFF's 2 (inches) and 3 (centimetres) become 1 and 2 in the JFIF density.
  unsigned unit = 2;  // inches, when the directory names none
  for (unsigned i = 0; i < entries; ++i) {
    // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 1 is at 8 + 2
    // + 12 = 22.
    const std::size_t at = directory + 2 + 12 * std::size_t(i);
    // A directory cut short ends the walk, but what was found before still counts.
    if (!tiff.Has(at, 12)) break;
    const unsigned tag = tiff.U16(at), type = tiff.U16(at + 2);
    const std::uint32_t count = tiff.U32(at + 4);
    if (count < 1) continue;
    // A RATIONAL takes eight bytes, too many for the entry's four-byte value field, which
    // therefore holds its offset.
    if ((tag == kXResolution || tag == kYResolution) && type == kTypeRational) {
      (tag == kXResolution ? x : y) = RoundedRational(tiff, tiff.U32(at + 8));
    } else if (tag == kResolutionUnit && type == kTypeShort) {
      // A SHORT sits in the first two bytes of the value field in either byte order.
      unit = tiff.U16(at + 8);
    }
  }
  // Unit 1 gives no absolute resolution.
  if (x == 0 || y == 0 || (unit != 2 && unit != 3)) return false;
  *density = Density{unit == 2 ? 1 : 2, x, y};
  return true;
}

}  // namespace ridariv
