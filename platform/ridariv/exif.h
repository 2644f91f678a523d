// EXIF data as a JPEG carries it: an APP1 marker whose payload is
// "Exif\0\0" and a TIFF structure.
#ifndef RIDARIV_EXIF_H
#define RIDARIV_EXIF_H

#include <cstddef>
#include <cstdint>

#include "picture.h"

namespace ridariv {

// What one marker holds after its length.
constexpr std::size_t kMaxMarkerPayload = 65533;

// Whether an APP1 payload is EXIF: the name and a TIFF header.
bool IsExifPayload(const std::uint8_t* data, std::size_t size);

// The APP1 payload for a TIFF structure (a PNG eXIf chunk), or empty when
// it is no TIFF structure or too large for one marker.
Bytes ExifPayloadFromTiff(const std::uint8_t* data, std::size_t size);

// The resolution in the first image directory (XResolution, YResolution and
// ResolutionUnit, inches when there is no unit) as a JFIF density in dots
// per inch or per centimetre, rounded. Leaves *density alone and returns
// false when there is none, or no usable one.
bool ExifDensity(const Bytes& payload, Density* density);

}  // namespace ridariv

#endif  // RIDARIV_EXIF_H
