// EXIF data as a JPEG carries it: an APP1 marker whose payload is
// "Exif\0\0" and a TIFF structure.
#ifndef RIDARIV_EXIF_H
#define RIDARIV_EXIF_H

#include <cstddef>
#include <cstdint>

#include "ridariv/picture.h"

namespace ridariv {

// What one marker holds after its length.
constexpr std::size_t kMaxMarkerPayload = 65533;

// "Exif" and two NULs, before the TIFF structure.
constexpr std::size_t kExifNameSize = 6;

// The tags of the first directory (IFD0) and of the EXIF directory that
// say what the image is.
constexpr unsigned kImageWidth = 0x0100;
constexpr unsigned kImageLength = 0x0101;
constexpr unsigned kXResolution = 0x011A;
constexpr unsigned kYResolution = 0x011B;
constexpr unsigned kResolutionUnit = 0x0128;  // 1 none, 2 inches, 3 centimetres
constexpr unsigned kExifDirectory = 0x8769;
constexpr unsigned kColorSpace = 0xA001;  // 1 sRGB, 0xFFFF uncalibrated
constexpr unsigned kPixelXDimension = 0xA002;
constexpr unsigned kPixelYDimension = 0xA003;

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
