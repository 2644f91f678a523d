#include <algorithm>
#include <memory>
#include <new>

#include "ridariv/decode/bmp_reader.h"
#include "ridariv/decode/jpeg_reader.h"
#include "ridariv/decode/png_reader.h"
#include "ridariv/encode/jpeg_encoder.h"
#include "ridariv/io/atomic_file.h"
#include "ridariv/io/source_file.h"
#include "ridariv/metadata/carried_metadata.h"
#include "ridariv/picture.h"
#include "ridariv/ridariv.h"

namespace ridariv {
namespace {

// The integers of a conversion to JPEG, checked.
int MakeSettings(int dpi, int subsampling, int flags, int quality, EncodeSettings* settings) {
  if (dpi < 0 || dpi > 65535) return RIDARIV_E_PARAMETER;
  if (subsampling < RIDARIV_SUBSAMPLING_420 || subsampling > RIDARIV_SUBSAMPLING_GREY)
    return RIDARIV_E_PARAMETER;
  if (flags & ~(RIDARIV_FLAG_PROGRESSIVE | RIDARIV_FLAG_OPTIMIZE)) return RIDARIV_E_PARAMETER;
  if (quality < 0 || quality > 100) return RIDARIV_E_PARAMETER;
  settings->quality = quality == 0 ? 75 : quality;
  settings->subsampling = subsampling;
  settings->progressive = (flags & RIDARIV_FLAG_PROGRESSIVE) != 0;
  settings->optimize = (flags & RIDARIV_FLAG_OPTIMIZE) != 0;
  if (dpi > 0) settings->density = Density{1, dpi, dpi};
  return RIDARIV_OK;
}

// The reader for the file's content, whatever its name.
int OpenSource(const SourceFile& file, std::unique_ptr<RowSource>* source) {
  std::uint8_t head[8] = {};
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), 8));
  if (int rc = file.Read(0, head, size); rc != RIDARIV_OK) return rc;
  if (LooksLikeBMP(head, size)) return OpenBMP(file, source);
  if (LooksLikePNG(head, size)) return OpenPNG(file, source);
  if (LooksLikeJPEG(head, size)) return OpenJPEG(file, source);
  return RIDARIV_E_FORMAT;
}

int ConvertToJPEG(const char* source_path, const char* dest_path, int dpi, int subsampling,
                  int flags, int quality) {
  EncodeSettings settings;
  if (int rc = MakeSettings(dpi, subsampling, flags, quality, &settings); rc != RIDARIV_OK)
    return rc;

  // The headers are read before the destination is touched. The source
  // stays open until the JPEG is in place, so the two paths may name one
  // file.
  SourceFile file;
  if (int rc = file.Open(source_path); rc != RIDARIV_OK) return rc;
  std::unique_ptr<RowSource> source;
  if (int rc = OpenSource(file, &source); rc != RIDARIV_OK) return rc;
  const Picture& picture = source->picture();
  // Progressive and optimised output keep the whole image (as libjpeg's
  // coefficients, or as each strip's first encoding) until its end.
  if (settings.progressive || settings.optimize)
    if (int rc = CheckWholeImageSize(picture.width, picture.height); rc != RIDARIV_OK) return rc;
  if (dpi == 0) settings.density = picture.density;
  CarriedMetadata carried;
  CarryMetadata(picture, &settings, &carried);

  AtomicFile dest;
  if (int rc = dest.Create(dest_path); rc != RIDARIV_OK) return rc;
  const int rc = EncodeJPEG(source.get(), settings, dest.fd());
  // A source written to meanwhile is reported as such, whether or not what
  // was read of it still made a picture.
  if (rc == RIDARIV_OK || rc == RIDARIV_E_FORMAT)
    if (int changed = file.CheckUnchanged(); changed != RIDARIV_OK) return changed;
  if (rc != RIDARIV_OK) return rc;
  return dest.Commit();
}

}  // namespace
}  // namespace ridariv

CPictureLibrary::CPictureLibrary() = default;
CPictureLibrary::~CPictureLibrary() = default;

int CPictureLibrary::ConvFile(char* sourceFile, char* destFile, int conversion, int dpi,
                              int subsampling, int flags, int quality) {
  if (conversion != RIDARIV_CONVERT_JPEG) return RIDARIV_E_CONVERSION;
  if (!sourceFile || !destFile || !*sourceFile || !*destFile) return RIDARIV_E_PARAMETER;
  // Nothing is thrown on purpose below; whatever is, the scoped objects have
  // released by the time it lands here.
  try {
    return ridariv::ConvertToJPEG(sourceFile, destFile, dpi, subsampling, flags, quality);
  } catch (const std::bad_alloc&) {
    return RIDARIV_E_NO_MEMORY;
  } catch (...) {
    return RIDARIV_E_INTERNAL;
  }
}
