// Photoshop image resources as a JPEG carries them: APP13 markers whose
// payload is "Photoshop 3.0" and a NUL, then resource blocks ("8BIM", a
// 16-bit ID, a padded Pascal name, a 32-bit size, padded data), one block
// list split over as many markers as it needs. The IPTC record is the block
// with ID 0x0404; the resolution Photoshop shows is block 0x03ED.
#ifndef RIDARIV_PHOTOSHOP_RESOURCES_H
#define RIDARIV_PHOTOSHOP_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ridariv/picture.h"

namespace ridariv {

bool IsPhotoshopPayload(const std::uint8_t* data, std::size_t size);

// The APP13 payloads that carry `blocks`, a list of resource blocks (a
// PNG's raw "8bim" profile); none when it is empty.
std::vector<Bytes> PhotoshopPayloads(const Bytes& blocks);

// A resource list of one block, the IPTC record `iptc` (IPTC-IIM data sets,
// a PNG's raw "iptc" profile).
Bytes IptcResource(const Bytes& iptc);

// Sets the resolution block (0x03ED) of the resources the payloads carry to
// `density`, in place, where it exists and says another: Photoshop then
// shows the resolution the JFIF header gives. A density without a unit, or
// damaged resources, leave the payloads alone.
void SetPhotoshopResolution(const Density& density, std::vector<Bytes>* payloads);

}  // namespace ridariv

#endif  // RIDARIV_PHOTOSHOP_RESOURCES_H
