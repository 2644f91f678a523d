/*
 * Recognises EXIF payloads, builds them from bare TIFF data and reads a resolution out of them.
 * ExifDensity checks the payload with IsExifPayload, then wraps the bytes after the name in a
 * Tiff, so that stored offsets count from the TIFF header. It walks one directory and writes its
 * result only when both axes and the unit are usable.
 */
#include "ridariv/metadata/exif.h"

#include <cstring>

#include "ridariv/metadata/tiff.h"

namespace ridariv {
namespace {

constexpr std::uint8_t kName[kExifNameSize] = {'E', 'x', 'i', 'f', 0, 0};

// A RATIONAL value rounded to a whole number, or 0.
int RoundedRational(const Tiff& tiff, std::uint32_t at) {
  if (!tiff.Has(at, 8)) return 0;
  std::uint64_t numerator = tiff.U32(at), denominator = tiff.U32(at + 4);
  if (denominator == 0) return 0;
  // Adding half the denominator rounds to nearest: 145/2 gives (145 + 1) / 2 = 73. The 64-bit
  // operands keep the sum from overflowing.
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
  // 0 means missing or unusable; a repeated tag overwrites the earlier value, even with 0.
  int x = 0, y = 0;
  unsigned unit = 2;  // inches, when the directory names none
  for (unsigned i = 0; i < entries; ++i) {
    const std::size_t at = directory + 2 + 12 * std::size_t(i);
    // A directory cut short ends the walk, but the entries already read still count.
    if (!tiff.Has(at, 12)) break;
    const unsigned tag = tiff.U16(at), type = tiff.U16(at + 2);
    const std::uint32_t count = tiff.U32(at + 4);
    if (count < 1) continue;
    if ((tag == kXResolution || tag == kYResolution) && type == kTiffRational) {
      (tag == kXResolution ? x : y) = RoundedRational(tiff, tiff.U32(at + 8));
    } else if (tag == kResolutionUnit && type == kTiffShort) {
      // A SHORT sits in the entry's value field itself, whereas a RATIONAL's eight bytes lie at
      // the offset stored there.
      unit = tiff.U16(at + 8);
    }
  }
  // Unit 1 gives no absolute resolution.
  if (x == 0 || y == 0 || (unit != 2 && unit != 3)) return false;
  *density = Density{unit == 2 ? 1 : 2, x, y};
  return true;
}

}  // namespace ridariv
