// The tests' own reading of EXIF data: a small walk of its TIFF structure,
// written apart from the picture library's, that finds the entries of the
// first directory, the EXIF and GPS directories and the second directory,
// each with its value's bytes as stored, wherever they lie.
#ifndef VAVEDAD_TESTING_IMAGES_EXIF_WALK_H
#define VAVEDAD_TESTING_IMAGES_EXIF_WALK_H

#include <cstdint>
#include <map>

#include "testing/test_util.h"

namespace testutil {

struct TiffEntry {
  unsigned type = 0;
  std::uint32_t count = 0;
  Bytes value;  // count values of the type's size, in the data's byte order

  bool operator==(const TiffEntry& other) const {
    return type == other.type && count == other.count && value == other.value;
  }
};

struct ExifReading {
  bool valid = false;  // "Exif\0\0", a TIFF header and a first directory inside the data
  bool little = false;
  std::map<unsigned, TiffEntry> ifd0, exif, gps, ifd1;  // by tag

  // A SHORT or LONG entry's first value, a RATIONAL's quotient; -1 where
  // `tags` has no such entry.
  double Number(const std::map<unsigned, TiffEntry>& tags, unsigned tag) const;
};

// Walks an APP1 payload ("Exif\0\0" and the TIFF structure).
ExifReading WalkExif(const Bytes& payload);

}  // namespace testutil

#endif  // VAVEDAD_TESTING_IMAGES_EXIF_WALK_H
