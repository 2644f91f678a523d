/*
 * Walks a PNG's chunks in one forward pass and records where the header, palette and wanted
 * metadata lie, keeping none of their data. Each turn reads a chunk's length and type, perhaps a
 * text keyword, then seeks past the rest. Damage ends the walk with what was found so far, while a
 * failed read is returned as an error.
 */
#include "ridariv/decode/png_chunks.h"

#include <cstring>
#include <string>

#include "ridariv/decode/byte_stream.h"
#include "ridariv/decode/png_limits.h"
#include "ridariv/metadata/raw_profile.h"
#include "ridariv/metadata/xmp.h"
#include "ridariv/ridariv.h"

namespace ridariv {
namespace {

constexpr std::size_t kSignatureSize = 8;
// The PNG standard's longest keyword; FindPngChunks reads one byte more, for the NUL.
constexpr std::size_t kMaxKeyword = 79;

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool IsType(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Whether a text chunk's data begins with a keyword the metadata reader
// takes: its first bytes up to the NUL that ends it.
bool WantedKeyword(const std::uint8_t* data, std::size_t size) {
  const void* nul = std::memchr(data, 0, size);
  if (!nul) return false;
  const std::string keyword(reinterpret_cast<const char*>(data),
                            static_cast<const std::uint8_t*>(nul) - data);
  return keyword == kPngXmpKeyword || !RawProfileName(keyword).empty();
}

}  // namespace

int FindPngChunks(const SourceFile& file, PngChunks* chunks) {
  ByteStream in(file, kSignatureSize, file.size());
  if (!in.Allocate()) return RIDARIV_E_NO_MEMORY;
  bool have_exif = false;
  for (;;) {
    const std::uint64_t offset = in.position();
    std::uint8_t head[8];
    if (in.Read(head, sizeof head) != sizeof head) break;
    const std::uint32_t length = BigEndian32(head);
    const std::uint8_t* type = head + 4;
    // Length, type and CRC take 12 bytes: at offset 33 of a 100-byte file, a chunk may declare at
    // most 55 of data.
    if (length > 0x7FFFFFFFu || length + std::uint64_t(12) > file.size() - offset) break;
    const PngChunk chunk{offset, length};
    if (IsType(type, "IEND")) break;
    if (IsType(type, "IHDR") && offset == kSignatureSize) chunks->header = chunk;
    if (IsType(type, "PLTE") && chunks->palette.empty()) chunks->palette.push_back(chunk);
    const bool exif = IsType(type, "eXIf") && !have_exif;
    const bool text = IsType(type, "tEXt") || IsType(type, "zTXt") || IsType(type, "iTXt");
    if ((exif || text) && length <= kMaxPngMetadataBytes &&
        chunks->metadata.size() < std::size_t(kMaxPngMetadataChunks)) {
      std::uint8_t keyword[kMaxKeyword + 1];
      // Stops at the chunk's own end, or a NUL in its CRC could pass for the keyword's.
      const std::size_t n = length < sizeof keyword ? length : sizeof keyword;
      if (exif || (in.Read(keyword, n) == n && WantedKeyword(keyword, n))) {
        chunks->metadata.push_back(chunk);
        have_exif = have_exif || exif;
      }
    }
    // Counted from the chunk's start, as a keyword may or may not have been read.
    in.Seek(offset + chunk.size());
  }
  return in.failed() ? RIDARIV_E_OPEN_SOURCE : RIDARIV_OK;
}

}  // namespace ridariv
