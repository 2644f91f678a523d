// What a conversion's JPEG carries of its source besides the pixels, made
// true of the JPEG it is: the EXIF data and the Photoshop resources say the
// resolution the JFIF header says and the size and colours the JPEG has,
// the profile goes only where it describes the JPEG's components; the rest
// goes byte for byte.
#ifndef RIDARIV_CARRIED_METADATA_H
#define RIDARIV_CARRIED_METADATA_H

#include <vector>

#include "ridariv/encode/jpeg_settings.h"
#include "ridariv/picture.h"

namespace ridariv {

// The payloads that were changed for the JPEG, kept for as long as the
// settings that point to them are used.
struct CarriedMetadata {
  Bytes exif;
  std::vector<Bytes> photoshop;
};

// Points the metadata of `settings` (whose density and subsampling are
// final) at what the JPEG of `picture` carries: the picture's own payloads,
// or their changed copies in *carried.
void CarryMetadata(const Picture& picture, EncodeSettings* settings, CarriedMetadata* carried);

}  // namespace ridariv

#endif  // RIDARIV_CARRIED_METADATA_H
