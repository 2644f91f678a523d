// XMP as a JPEG carries it: the packet in an APP1 marker after the
// namespace "http://ns.adobe.com/xap/1.0/" and a NUL (standard XMP), and the
// part of a larger packet that did not fit in APP1 markers after
// "http://ns.adobe.com/xmp/extension/" and a NUL (extended XMP: a GUID, the
// full length, an offset, a piece).
#ifndef RIDARIV_XMP_H
#define RIDARIV_XMP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "ridariv/picture.h"

namespace ridariv {

// The keyword of the PNG text chunk (iTXt) that holds a packet.
constexpr char kPngXmpKeyword[] = "XML:com.adobe.xmp";

bool IsXmpPayload(const std::uint8_t* data, std::size_t size);
bool IsExtendedXmpPayload(const std::uint8_t* data, std::size_t size);

// The standard XMP APP1 payload for a packet (a PNG's iTXt
// "XML:com.adobe.xmp"), or empty when it is empty or too large for one
// marker.
Bytes XmpPayloadFromPacket(const std::string& packet);

}  // namespace ridariv

#endif  // RIDARIV_XMP_H
