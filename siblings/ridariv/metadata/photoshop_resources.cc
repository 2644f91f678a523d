#include "ridariv/metadata/photoshop_resources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ridariv/metadata/exif.h"

namespace ridariv {
namespace {

constexpr char kName[] = "Photoshop 3.0";  // and its NUL
constexpr std::size_t kNameSize = sizeof kName;
constexpr unsigned kIptcId = 0x0404;
constexpr unsigned kResolutionId = 0x03ED;
constexpr std::size_t kResolutionSize = 16;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void PutBigEndian32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void PutBigEndian16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Every block signature Photoshop's readers accept.
bool IsSignature(const std::uint8_t* p) {
  for (const char* s : {"8BIM", "MeSa", "PHUT", "AgHg", "DCSR"})
    if (std::memcmp(p, s, 4) == 0) return true;
  return false;
}

// The offset of the data of block `id` in `blocks`, at least `size` bytes
// of it, or 0 where there is none or the list is damaged before it.
std::size_t FindBlock(const Bytes& blocks, unsigned id, std::size_t size) {
  std::size_t at = 0;
  while (at + 6 <= blocks.size() && IsSignature(&blocks[at])) {
    const unsigned block_id = unsigned(blocks[at + 4]) << 8 | blocks[at + 5];
    std::size_t name = at + 6;
    if (name >= blocks.size()) return 0;
    const std::size_t name_size = (std::size_t(blocks[name]) + 2) & ~std::size_t(1);
    const std::size_t length_at = name + name_size;
    if (length_at + 4 > blocks.size()) return 0;
    const std::size_t data = length_at + 4;
    const std::uint64_t length = BigEndian32(&blocks[length_at]);
    if (length > blocks.size() - data) return 0;
    if (block_id == id) return length >= size ? data : 0;
    at = data + static_cast<std::size_t>((length + 1) & ~std::uint64_t(1));
  }
  return 0;
}

}  // namespace

bool IsPhotoshopPayload(const std::uint8_t* data, std::size_t size) {
  return size >= kNameSize && std::memcmp(data, kName, kNameSize) == 0;
}

std::vector<Bytes> PhotoshopPayloads(const Bytes& blocks) {
  std::vector<Bytes> payloads;
  constexpr std::size_t kPiece = kMaxMarkerPayload - kNameSize;
  for (std::size_t at = 0; at < blocks.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, blocks.size() - at);
    Bytes payload(kNameSize + n);
    std::memcpy(payload.data(), kName, kNameSize);
    std::memcpy(payload.data() + kNameSize, blocks.data() + at, n);
    payloads.push_back(std::move(payload));
  }
  return payloads;
}

Bytes IptcResource(const Bytes& iptc) {
  // "8BIM", the ID, an empty name (a length byte and a pad byte), the size,
  // the data padded to an even size.
  constexpr std::size_t kHead = 12;
  Bytes block(kHead + iptc.size() + iptc.size() % 2, 0);
  std::memcpy(block.data(), "8BIM", 4);
  PutBigEndian16(&block[4], kIptcId);
  PutBigEndian32(&block[8], static_cast<std::uint32_t>(iptc.size()));
  if (!iptc.empty()) std::memcpy(&block[kHead], iptc.data(), iptc.size());
  return block;
}

void SetPhotoshopResolution(const Density& density, std::vector<Bytes>* payloads) {
  if (density.unit != 1 && density.unit != 2) return;
  // The blocks of every marker joined, and where each marker's part begins.
  Bytes blocks;
  for (const Bytes& payload : *payloads) {
    if (!IsPhotoshopPayload(payload.data(), payload.size())) return;
    blocks.insert(blocks.end(), payload.begin() + kNameSize, payload.end());
  }
  const std::size_t at = FindBlock(blocks, kResolutionId, kResolutionSize);
  if (at == 0) return;
  // Photoshop keeps pixels per inch as 16.16 fixed point whatever the unit
  // it shows (1 inches, 2 centimetres).
  const double per_unit[2] = {double(density.x), double(density.y)};
  const double to_inch = density.unit == 2 ? 2.54 : 1.0;
  bool changed = false;
  for (int axis = 0; axis < 2; ++axis) {
    std::uint8_t* field = &blocks[at + 8 * std::size_t(axis)];
    const double shown = BigEndian32(field) / 65536.0 / to_inch;
    const double per_inch = per_unit[axis] * to_inch;
    // A signed 16.16 value holds less than 32768.
    if (std::lround(shown) == long(per_unit[axis]) || per_inch >= 32767) continue;
    PutBigEndian32(field, static_cast<std::uint32_t>(std::lround(per_inch * 65536)));
    PutBigEndian16(field + 4, static_cast<unsigned>(density.unit));
    changed = true;
  }
  if (!changed) return;
  std::size_t from = 0;
  for (Bytes& payload : *payloads) {
    std::copy_n(blocks.begin() + from, payload.size() - kNameSize, payload.begin() + kNameSize);
    from += payload.size() - kNameSize;
  }
}

}  // namespace ridariv
