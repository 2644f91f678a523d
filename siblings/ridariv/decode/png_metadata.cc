#include "ridariv/decode/png_metadata.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ridariv/decode/png_limits.h"
#include "ridariv/metadata/exif.h"
#include "ridariv/metadata/photoshop_resources.h"
#include "ridariv/metadata/raw_profile.h"
#include "ridariv/metadata/xmp.h"
#include "ridariv/ridariv.h"

namespace ridariv {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// An empty IDAT chunk's header, after which libpng's png_read_info stops.
constexpr std::uint8_t kImageData[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
constexpr png_byte kMetadataChunks[] = "eXIf\0tEXt\0zTXt\0iTXt";

// What libpng reads: the signature, IHDR and PLTE (which libpng wants
// before the image data of a palette image), the metadata chunks as the file
// holds them, then the start of the image data.
class ChunkStream {
 public:
  ChunkStream(const SourceFile& file, const PngChunks& chunks) : file_(file) {
    pieces_.push_back({0, sizeof kSignature, kSignature});
    pieces_.push_back({chunks.header.offset, chunks.header.size(), nullptr});
    for (const PngChunk& c : chunks.palette) pieces_.push_back({c.offset, c.size(), nullptr});
    for (const PngChunk& c : chunks.metadata) pieces_.push_back({c.offset, c.size(), nullptr});
    pieces_.push_back({0, sizeof kImageData, kImageData});
  }

  // Fills `out` with `count` bytes; false when the pieces run out or the
  // file cannot be read.
  bool Read(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
      if (next_ == pieces_.size()) return false;
      const Piece& piece = pieces_[next_];
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, piece.size - done_));
      if (piece.bytes) {
        std::memcpy(out, piece.bytes + done_, n);
      } else if (file_.Read(piece.offset + done_, out, n) != RIDARIV_OK) {
        failed_ = true;
        return false;
      }
      out += n;
      count -= n;
      done_ += n;
      if (done_ == piece.size) ++next_, done_ = 0;
    }
    return true;
  }

  bool failed() const { return failed_; }

 private:
  struct Piece {
    std::uint64_t offset;
    std::uint64_t size;
    const std::uint8_t* bytes;  // or null: from the file at `offset`
  };
  const SourceFile& file_;
  std::vector<Piece> pieces_;
  std::size_t next_ = 0;
  std::uint64_t done_ = 0;  // of pieces_[next_]
  bool failed_ = false;
};

struct Reader {
  ChunkStream* stream;
  bool out_of_memory;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (!reader->stream->Read(out, count)) png_error(png, "chunks cut short");
}

void Error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  if (message && std::strstr(message, "memory")) reader->out_of_memory = true;
  png_longjmp(png, 1);
}

void Warning(png_structp, png_const_charp) {}

// Plain C style, as in jpeg_errors.h: a png_error longjmps back here.
bool ReadChunks(png_structp png, png_infop info, Reader* reader) {
  if (setjmp(png_jmpbuf(png))) return false;
  LimitPngReading(png, kMaxPngMetadataBytes, kMaxPngMetadataChunks);
  KeepOnlyPngChunks(png, kMetadataChunks, 4);
  png_set_read_fn(png, reader, ReadBytes);
  png_read_info(png, info);
  return true;
}

// What the chunks hold, before it is sorted into what the JPEG carries.
struct Found {
  Bytes exif;                                              // the eXIf chunk: a TIFF structure
  std::vector<std::pair<std::string, std::string>> texts;  // keyword, text, in file order
};

void Take(png_structp png, png_infop info, Found* found) {
  png_bytep exif = nullptr;
  png_uint_32 exif_length = 0;
  if (png_get_eXIf_1(png, info, &exif_length, &exif) == PNG_INFO_eXIf && exif)
    found->exif.assign(exif, exif + exif_length);
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    const png_text& t = texts[i];
    if (!t.key || !t.text) continue;
    const std::size_t length = t.compression > 0 ? t.itxt_length : t.text_length;
    found->texts.emplace_back(t.key, std::string(t.text, length));
  }
}

bool StartsWith(const Bytes& bytes, const char* prefix, std::size_t size) {
  return bytes.size() >= size && std::memcmp(bytes.data(), prefix, size) == 0;
}

// The EXIF payload of a raw "exif" or "APP1" profile: a whole APP1 payload,
// or a TIFF structure alone.
Bytes ExifFromRawProfile(const Bytes& bytes) {
  if (IsExifPayload(bytes.data(), bytes.size()))
    return bytes.size() <= kMaxMarkerPayload ? bytes : Bytes();
  return ExifPayloadFromTiff(bytes.data(), bytes.size());
}

void Sort(const Found& found, Picture* picture) {
  Bytes raw_exif, raw_xmp, raw_8bim, raw_iptc;
  for (const auto& [keyword, text] : found.texts) {
    if (keyword == kPngXmpKeyword) {
      if (picture->xmp.empty()) {
        Bytes payload = XmpPayloadFromPacket(text);
        if (!payload.empty()) picture->xmp.push_back(std::move(payload));
      }
      continue;
    }
    const std::string name = RawProfileName(keyword);
    Bytes bytes;
    if (name.empty() || !DecodeRawProfile(text, &bytes)) continue;
    if ((name == "exif" || name == "APP1") && raw_exif.empty()) {
      if (name == "APP1" && IsXmpPayload(bytes.data(), bytes.size())) {
        if (raw_xmp.empty() && bytes.size() <= kMaxMarkerPayload) raw_xmp = std::move(bytes);
      } else {
        raw_exif = ExifFromRawProfile(bytes);
      }
    } else if (name == "xmp" && raw_xmp.empty()) {
      raw_xmp = XmpPayloadFromPacket(std::string(bytes.begin(), bytes.end()));
    } else if (name == "8bim" && raw_8bim.empty()) {
      raw_8bim = std::move(bytes);
    } else if (name == "iptc" && raw_iptc.empty()) {
      // Some writers keep the IPTC record inside its resource block.
      raw_iptc = StartsWith(bytes, "8BIM", 4) ? std::move(bytes) : IptcResource(bytes);
    }
  }
  picture->exif = ExifPayloadFromTiff(found.exif.data(), found.exif.size());
  if (picture->exif.empty()) picture->exif = std::move(raw_exif);
  if (picture->xmp.empty() && !raw_xmp.empty()) picture->xmp.push_back(std::move(raw_xmp));
  picture->photoshop = PhotoshopPayloads(raw_8bim.empty() ? raw_iptc : raw_8bim);
}

}  // namespace

int ReadPngMetadata(const SourceFile& file, const PngChunks& chunks, Picture* picture) {
  if (chunks.metadata.empty()) return RIDARIV_OK;
  ChunkStream stream(file, chunks);
  Reader reader{&stream, false};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, Error, Warning);
  if (!png) return RIDARIV_E_NO_MEMORY;
  png_infop info = png_create_info_struct(png);
  const bool have_info = info != nullptr;
  Found found;
  if (have_info) {
    ReadChunks(png, info, &reader);
    Take(png, info, &found);
  }
  png_destroy_read_struct(&png, have_info ? &info : nullptr, nullptr);
  if (!have_info || reader.out_of_memory) return RIDARIV_E_NO_MEMORY;
  if (stream.failed()) return RIDARIV_E_OPEN_SOURCE;
  Sort(found, picture);
  return RIDARIV_OK;
}

}  // namespace ridariv
