// The "Raw profile type NAME" text chunks in which PNG writers of the
// ImageMagick line keep what has no PNG chunk of its own (EXIF, XMP, IPTC,
// Photoshop resources): a newline, the name, a newline, the byte count in
// decimal, a newline, then the bytes in hexadecimal, broken into lines.
#ifndef RIDARIV_RAW_PROFILE_H
#define RIDARIV_RAW_PROFILE_H

#include <string>

#include "ridariv/picture.h"

namespace ridariv {

// The profile's name when `keyword` names a raw profile ("exif", "xmp",
// "iptc", "8bim", "APP1", ...), or empty.
std::string RawProfileName(const std::string& keyword);

// The bytes the text of a raw profile holds, or false when it is no such
// text, or holds fewer hex digits than its count says.
bool DecodeRawProfile(const std::string& text, Bytes* bytes);

}  // namespace ridariv

#endif  // RIDARIV_RAW_PROFILE_H
