/*
 * Reads EXIF payloads into maps from tag to raw value bytes. WalkExif checks the prefix and the
 * TIFF header, then has a Reader parse the first directory, whose contents lead to the second,
 * EXIF and GPS directories. Number later turns a stored value into a double, using the byte order
 * that WalkExif recorded.
 */
#include "testing/images/exif_walk.h"

#include <cstring>

namespace testutil {
namespace {

std::size_t TypeSize(unsigned type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3:
    case 8:
      return 2;  // SHORT, SSHORT
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;  // LONG, SLONG, FLOAT, IFD
    case 5:
    case 10:
    case 12:
      return 8;  // RATIONAL, SRATIONAL, DOUBLE
    default:
      return 0;
  }
}

class Reader {
 public:
  explicit Reader(const Bytes& tiff) : t_(tiff) {}
  bool little() const { return t_[0] == 'I'; }
  // Get does no bounds check, so callers test the range first. Subtracting from the size, rather
  // than adding at and n, keeps a huge n from wrapping round.
  bool Has(std::uint64_t at, std::uint64_t n) const {
    return at <= t_.size() && n <= t_.size() - at;
  }
  std::uint32_t Get(std::size_t at, int bytes) const {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= std::uint32_t(t_[at + i]) << (8 * (little() ? i : bytes - 1 - i));
    return v;
  }

  // The directory at `offset`, and the offset of the next one (0 for none).
  bool Directory(std::uint32_t offset, std::map<unsigned, TiffEntry>* tags,
                 std::uint32_t* next) const {
    if (!Has(offset, 2)) return false;
    const unsigned count = Get(offset, 2);
    // Twelve bytes per entry and four for the next offset follow the count: three entries take 2 +
    // 36 + 4 = 42 bytes in all. Both checks precede the loop, so a false return leaves the map
    // untouched.
    if (!Has(offset + 2, 12ull * count + 4)) return false;
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t at = offset + 2 + 12 * i;
      TiffEntry e;
      e.type = Get(at + 2, 2);
      e.count = Get(at + 4, 4);
      const std::uint64_t size = std::uint64_t(TypeSize(e.type)) * e.count;
      // A value of up to four bytes sits in the entry itself, a longer one at the offset stored
      // there: two SHORTs are inline, one RATIONAL is not.
      const std::uint64_t where = size <= 4 ? at + 8 : Get(at + 8, 4);
      // An entry of unknown type, or with a value outside the data, is dropped and the walk goes
      // on; a repeated tag keeps its last usable entry.
      if (TypeSize(e.type) == 0 || !Has(where, size)) continue;
      e.value.assign(t_.begin() + where, t_.begin() + where + size);
      (*tags)[Get(at, 2)] = e;
    }
    if (next) *next = Get(offset + 2 + 12 * count, 4);
    return true;
  }

  std::uint32_t Pointer(const std::map<unsigned, TiffEntry>& tags, unsigned tag) const {
    auto it = tags.find(tag);
    if (it == tags.end() || it->second.value.size() != 4) return 0;
    const Bytes& v = it->second.value;
    return little() ? std::uint32_t(v[0]) | v[1] << 8 | v[2] << 16 | std::uint32_t(v[3]) << 24
                    : std::uint32_t(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3];
  }

 private:
  const Bytes& t_;
};

}  // namespace

ExifReading WalkExif(const Bytes& payload) {
  ExifReading r;
  // Six prefix bytes plus an eight-byte TIFF header, so the fixed reads at 2 and 4 below fit.
  if (payload.size() < 14 || std::memcmp(payload.data(), "Exif\0\0", 6) != 0) return r;
  const Bytes tiff(payload.begin() + 6, payload.end());
  if (!((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) return r;
  const Reader reader(tiff);
  r.little = reader.little();
  if (reader.Get(2, 2) != 42) return r;
  std::uint32_t next = 0;
  if (!reader.Directory(reader.Get(4, 4), &r.ifd0, &next)) return r;
  // A further directory that cannot be read leaves its map empty but the reading valid.
  r.valid = true;
  if (next) reader.Directory(next, &r.ifd1, nullptr);
  if (std::uint32_t at = reader.Pointer(r.ifd0, 0x8769)) reader.Directory(at, &r.exif, nullptr);
  if (std::uint32_t at = reader.Pointer(r.ifd0, 0x8825)) reader.Directory(at, &r.gps, nullptr);
  return r;
}

double ExifReading::Number(const std::map<unsigned, TiffEntry>& tags, unsigned tag) const {
  auto it = tags.find(tag);
  if (it == tags.end()) return -1;
  const TiffEntry& e = it->second;
  auto get = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= std::uint32_t(e.value[at + i]) << (8 * (little ? i : bytes - 1 - i));
    return v;
  };
  if (e.type == 3 && e.value.size() >= 2) return get(0, 2);
  if (e.type == 4 && e.value.size() >= 4) return get(0, 4);
  if (e.type == 5 && e.value.size() >= 8 && get(4, 4) != 0) return double(get(0, 4)) / get(4, 4);
  return -1;
}

}  // namespace testutil
