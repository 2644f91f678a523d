#include "ridariv/metadata/exif_rewrite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "ridariv/metadata/exif.h"
#include "ridariv/metadata/tiff.h"

namespace ridariv {
namespace {

// One directory entry: where it lies in the TIFF data, and its fields.
struct Entry {
  std::size_t at;
  unsigned tag;
  unsigned type;
  std::uint32_t count;
};

// The TIFF structure of an EXIF payload, changed in place or grown at its
// end.
class TiffData {
 public:
  explicit TiffData(Bytes bytes) : bytes_(std::move(bytes)) {}

  Tiff view() const { return Tiff(bytes_.data(), bytes_.size()); }
  bool little() const { return bytes_[0] == 'I'; }
  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

  void Put16(std::size_t at, unsigned v) { PutTiff16(&bytes_[at], v, little()); }
  void Put32(std::size_t at, std::uint32_t v) { PutTiff32(&bytes_[at], v, little()); }
  void PutRational(std::size_t at, std::uint32_t numerator) {
    Put32(at, numerator);
    Put32(at + 4, 1);
  }

  // The entries of the directory at `offset`; false where it does not lie
  // inside the data.
  bool Read(std::uint32_t offset, std::vector<Entry>* entries) const {
    const Tiff tiff = view();
    entries->clear();
    if (!tiff.Has(offset, 2)) return false;
    const unsigned count = tiff.U16(offset);
    if (!tiff.Has(offset + 2, std::uint64_t(count) * kTiffEntrySize + 4)) return false;
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t at = offset + 2 + kTiffEntrySize * i;
      entries->push_back(Entry{at, tiff.U16(at), tiff.U16(at + 2), tiff.U32(at + 4)});
    }
    return true;
  }

  // Removes entry `index` of the directory at `offset`: the entries after
  // it and the next directory's offset move up, and the 12 bytes freed at
  // the end are cleared.
  void Remove(std::uint32_t offset, unsigned index) {
    const unsigned count = view().U16(offset);
    std::uint8_t* first = &bytes_[offset + 2];
    std::memmove(first + kTiffEntrySize * index, first + kTiffEntrySize * (index + 1),
                 kTiffEntrySize * (count - index - 1) + 4);
    std::memset(first + kTiffEntrySize * (count - 1) + 4, 0, kTiffEntrySize);
    Put16(offset, count - 1);
  }

  // Appends `more` at an even offset, which it returns.
  std::size_t Append(const Bytes& more) {
    if (bytes_.size() % 2) bytes_.push_back(0);
    const std::size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return at;
  }

 private:
  Bytes bytes_;
};

bool IsNumber(const Entry& e) {
  return (e.type == kTiffShort || e.type == kTiffLong) && e.count == 1;
}

// Sets each tag of `wanted` that the directory at `offset` holds to its
// value; removes one that is no single SHORT or LONG, or a SHORT the value
// does not fit.
void SetNumbers(TiffData* tiff, std::uint32_t offset,
                const std::vector<std::pair<unsigned, std::uint32_t>>& wanted) {
  std::vector<Entry> entries;
  for (bool removed = true; removed;) {
    removed = false;
    if (!tiff->Read(offset, &entries)) return;
    for (unsigned i = 0; i < entries.size() && !removed; ++i) {
      const Entry& e = entries[i];
      for (const auto& [tag, value] : wanted) {
        if (e.tag != tag) continue;
        if (!IsNumber(e) || (e.type == kTiffShort && value > 0xFFFF)) {
          tiff->Remove(offset, i);
          removed = true;
        } else if (e.type == kTiffShort) {
          tiff->Put16(e.at + 8, value);
          tiff->Put16(e.at + 10, 0);
        } else {
          tiff->Put32(e.at + 8, value);
        }
        break;
      }
    }
  }
}

// The resolution entries of the first directory.
struct Resolution {
  const Entry* x = nullptr;
  const Entry* y = nullptr;
  const Entry* unit = nullptr;
};

Resolution FindResolution(const std::vector<Entry>& entries) {
  Resolution r;
  for (const Entry& e : entries) {
    if (e.tag == kXResolution) r.x = &e;
    if (e.tag == kYResolution) r.y = &e;
    if (e.tag == kResolutionUnit) r.unit = &e;
  }
  return r;
}

// A RATIONAL entry's value where it is one that can be read, else -1.
double RationalValue(const Tiff& tiff, const Entry* e) {
  if (!e || e->type != kTiffRational || e->count != 1) return -1;
  const std::uint32_t at = tiff.U32(e->at + 8);
  if (!tiff.Has(at, 8) || tiff.U32(at + 4) == 0) return -1;
  return double(tiff.U32(at)) / tiff.U32(at + 4);
}

// The EXIF unit for a JFIF one: 2 inches, 3 centimetres.
unsigned ExifUnit(const Density& density) { return density.unit == 1 ? 2 : 3; }

// Whether the entries say the density already, rounded as JFIF rounds, in
// whichever unit; a missing unit means inches.
bool SaysDensity(const Tiff& tiff, const Resolution& r, const Density& density) {
  unsigned unit = 2;
  if (r.unit) {
    if (r.unit->type != kTiffShort || r.unit->count != 1) return false;
    unit = tiff.U16(r.unit->at + 8);
    if (unit != 2 && unit != 3) return false;
  }
  double x = RationalValue(tiff, r.x), y = RationalValue(tiff, r.y);
  if (x < 0 || y < 0) return false;
  if (unit != ExifUnit(density)) {
    const double factor = unit == 3 ? 2.54 : 1 / 2.54;  // to the JFIF unit
    x *= factor;
    y *= factor;
  }
  return std::lround(x) == density.x && std::lround(y) == density.y;
}

// Sets the resolution entries in place where all three can take it (a
// missing unit is inches): false where one cannot.
bool SetResolutionInPlace(TiffData* tiff, const Resolution& r, const Density& density) {
  const Tiff view = tiff->view();
  if (RationalValue(view, r.x) < 0 || RationalValue(view, r.y) < 0) return false;
  // Two entries may share one value, which then cannot say two.
  if (view.U32(r.x->at + 8) == view.U32(r.y->at + 8) && density.x != density.y) return false;
  const bool unit_fits =
      r.unit ? r.unit->type == kTiffShort && r.unit->count == 1 : ExifUnit(density) == 2;
  if (!unit_fits) return false;
  tiff->PutRational(view.U32(r.x->at + 8), static_cast<std::uint32_t>(density.x));
  tiff->PutRational(view.U32(r.y->at + 8), static_cast<std::uint32_t>(density.y));
  if (r.unit) {
    tiff->Put16(r.unit->at + 8, ExifUnit(density));
    tiff->Put16(r.unit->at + 10, 0);
  }
  return true;
}

// A copy of the first directory with the three resolution entries made
// anew, and their two values after it, appended; the header then points to
// it. False, changing nothing, where the payload would outgrow its marker.
bool SetResolutionInCopy(TiffData* tiff, std::uint32_t ifd0, const std::vector<Entry>& entries,
                         const Density& density) {
  const Tiff view = tiff->view();
  std::vector<std::array<std::uint8_t, kTiffEntrySize>> kept;
  for (const Entry& e : entries) {
    if (e.tag == kXResolution || e.tag == kYResolution || e.tag == kResolutionUnit) continue;
    std::array<std::uint8_t, kTiffEntrySize> raw;
    std::memcpy(raw.data(), tiff->bytes().data() + e.at, kTiffEntrySize);
    kept.push_back(raw);
  }
  const std::size_t count = kept.size() + 3;
  const std::size_t size = 2 + kTiffEntrySize * count + 4 + 16;
  const std::size_t at = tiff->size() + tiff->size() % 2;
  if (kExifNameSize + at + size > kMaxMarkerPayload || count > 0xFFFF) return false;
  const std::uint32_t values = static_cast<std::uint32_t>(at + size - 16);
  const bool little = tiff->little();
  auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
    std::array<std::uint8_t, kTiffEntrySize> raw{};
    PutTiff16(&raw[0], tag, little);
    PutTiff16(&raw[2], type, little);
    PutTiff32(&raw[4], 1, little);
    if (type == kTiffShort) {
      PutTiff16(&raw[8], value, little);
    } else {
      PutTiff32(&raw[8], value, little);
    }
    return raw;
  };
  kept.push_back(entry(kXResolution, kTiffRational, values));
  kept.push_back(entry(kYResolution, kTiffRational, values + 8));
  kept.push_back(entry(kResolutionUnit, kTiffShort, ExifUnit(density)));
  auto tag_of = [&](const std::array<std::uint8_t, kTiffEntrySize>& raw) {
    return little ? raw[0] | raw[1] << 8 : raw[0] << 8 | raw[1];
  };
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const auto& a, const auto& b) { return tag_of(a) < tag_of(b); });

  Bytes directory(size, 0);
  PutTiff16(&directory[0], static_cast<unsigned>(count), little);
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(&directory[2 + kTiffEntrySize * i], kept[i].data(), kTiffEntrySize);
  const std::size_t next = 2 + kTiffEntrySize * count;
  PutTiff32(&directory[next], view.U32(ifd0 + 2 + kTiffEntrySize * entries.size()), little);
  PutTiff32(&directory[next + 4], static_cast<std::uint32_t>(density.x), little);
  PutTiff32(&directory[next + 8], 1, little);
  PutTiff32(&directory[next + 12], static_cast<std::uint32_t>(density.y), little);
  PutTiff32(&directory[next + 16], 1, little);
  tiff->Put32(4, static_cast<std::uint32_t>(tiff->Append(directory)));
  return true;
}

// Removes the resolution entries of the first directory.
void RemoveResolution(TiffData* tiff, std::uint32_t ifd0) {
  std::vector<Entry> entries;
  for (bool removed = true; removed;) {
    removed = false;
    if (!tiff->Read(ifd0, &entries)) return;
    for (unsigned i = 0; i < entries.size() && !removed; ++i) {
      const unsigned tag = entries[i].tag;
      if (tag == kXResolution || tag == kYResolution || tag == kResolutionUnit) {
        tiff->Remove(ifd0, i);
        removed = true;
      }
    }
  }
}

void SetResolution(TiffData* tiff, std::uint32_t ifd0, const Density& density) {
  std::vector<Entry> entries;
  if (!tiff->Read(ifd0, &entries)) return;
  const Resolution r = FindResolution(entries);
  if (SaysDensity(tiff->view(), r, density) || SetResolutionInPlace(tiff, r, density)) return;
  if (!SetResolutionInCopy(tiff, ifd0, entries, density)) RemoveResolution(tiff, ifd0);
}

// The EXIF directory's offset, or 0 where the first directory has none.
std::uint32_t ExifDirectory(const TiffData& tiff, std::uint32_t ifd0) {
  std::vector<Entry> entries;
  if (!tiff.Read(ifd0, &entries)) return 0;
  for (const Entry& e : entries)
    if (e.tag == kExifDirectory && (e.type == kTiffLong || e.type == kTiffIfd) && e.count == 1)
      return tiff.view().U32(e.at + 8);
  return 0;
}

}  // namespace

Bytes ExifForJpeg(const Bytes& payload, const JpegFacts& facts) {
  if (!IsExifPayload(payload.data(), payload.size())) return payload;
  TiffData tiff(Bytes(payload.begin() + kExifNameSize, payload.end()));
  const std::uint32_t ifd0 = tiff.view().U32(4);
  std::vector<Entry> entries;
  if (!tiff.Read(ifd0, &entries)) return payload;

  const auto width = static_cast<std::uint32_t>(facts.width);
  const auto height = static_cast<std::uint32_t>(facts.height);
  // The EXIF directory first: changes in place move nothing.
  if (const std::uint32_t exif = ExifDirectory(tiff, ifd0); exif != 0) {
    std::vector<std::pair<unsigned, std::uint32_t>> wanted = {{kPixelXDimension, width},
                                                              {kPixelYDimension, height}};
    if (facts.made_srgb) wanted.emplace_back(kColorSpace, 1);
    SetNumbers(&tiff, exif, wanted);
  }
  SetNumbers(&tiff, ifd0, {{kImageWidth, width}, {kImageLength, height}});
  if (facts.density.unit == 1 || facts.density.unit == 2) SetResolution(&tiff, ifd0, facts.density);

  Bytes out(payload.begin(), payload.begin() + kExifNameSize);
  out.insert(out.end(), tiff.bytes().begin(), tiff.bytes().end());
  return out;
}

}  // namespace ridariv
