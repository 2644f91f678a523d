#include <new>

#include "atomic_file.h"
#include "bmp_reader.h"
#include "jpeg_reader.h"
#include "jpeg_writer.h"
#include "picture.h"
#include "png_reader.h"
#include "ridariv.h"
#include "source_file.h"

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

int DecodePicture(const std::uint8_t* data, std::size_t size, Picture* picture) {
  if (LooksLikeBMP(data, size)) return DecodeBMP(data, size, picture);
  if (LooksLikePNG(data, size)) return DecodePNG(data, size, picture);
  if (LooksLikeJPEG(data, size)) return DecodeJPEG(data, size, picture);
  return RIDARIV_E_FORMAT;
}

int ConvertToJPEG(const char* source_path, const char* dest_path, int dpi, int subsampling,
                  int flags, int quality) {
  EncodeSettings settings;
  if (int rc = MakeSettings(dpi, subsampling, flags, quality, &settings); rc != RIDARIV_OK)
    return rc;

  // The whole source is in memory before the destination is touched, so the
  // two paths may name one file.
  Buffer source;
  std::size_t size = 0;
  if (int rc = ReadSourceFile(source_path, &source, &size); rc != RIDARIV_OK) return rc;
  Picture picture;
  if (int rc = DecodePicture(source.get(), size, &picture); rc != RIDARIV_OK) return rc;
  if (picture.storage) source.reset();  // the rows no longer point into it
  if (dpi == 0) settings.density = picture.density;

  AtomicFile dest;
  if (int rc = dest.Create(dest_path); rc != RIDARIV_OK) return rc;
  if (int rc = EncodeJPEG(picture, settings, dest.fd()); rc != RIDARIV_OK) return rc;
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
