/*
 * Tells the two kinds of XMP payload apart by their leading namespace, and builds a standard one
 * from a bare packet.
 */
#include "ridariv/metadata/xmp.h"

#include <cstring>

#include "ridariv/metadata/exif.h"

namespace ridariv {
namespace {

constexpr char kStandard[] = "http://ns.adobe.com/xap/1.0/";        // and its NUL
constexpr char kExtended[] = "http://ns.adobe.com/xmp/extension/";  // and its NUL

// The compared length includes the NUL, so a longer namespace that begins the same does not match.
bool StartsWith(const std::uint8_t* data, std::size_t size, const char* name,
                std::size_t with_nul) {
  return size >= with_nul && std::memcmp(data, name, with_nul) == 0;
}

}  // namespace

bool IsXmpPayload(const std::uint8_t* data, std::size_t size) {
  return StartsWith(data, size, kStandard, sizeof kStandard);
}

bool IsExtendedXmpPayload(const std::uint8_t* data, std::size_t size) {
  return StartsWith(data, size, kExtended, sizeof kExtended);
}

Bytes XmpPayloadFromPacket(const std::string& packet) {
  Bytes payload;
  // The 29 bytes of namespace and NUL count against the marker's limit too.
  if (packet.empty() || sizeof kStandard + packet.size() > kMaxMarkerPayload) return payload;
  payload.reserve(sizeof kStandard + packet.size());
  payload.assign(kStandard, kStandard + sizeof kStandard);
  payload.insert(payload.end(), packet.begin(), packet.end());
  return payload;
}

}  // namespace ridariv
