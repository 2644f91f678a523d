// exiftool's reading of a file, where exiftool is installed: an independent
// reader of every kind of metadata a JPEG carries.
#ifndef VAVEDAD_TESTING_IMAGES_EXIFTOOL_H
#define VAVEDAD_TESTING_IMAGES_EXIFTOOL_H

#include <map>
#include <string>

namespace testutil {

struct ExiftoolReading {
  bool available = false;  // exiftool ran and read the file
  // "Group:Tag" (family 1 groups: JFIF, IFD0, ExifIFD, XMP-dc, IPTC,
  // Photoshop, ...) to the value, numbers as numbers (-n).
  std::map<std::string, std::string> tags;

  // The value, or "" where exiftool gave none.
  std::string operator[](const std::string& name) const {
    auto it = tags.find(name);
    return it == tags.end() ? std::string() : it->second;
  }
};

ExiftoolReading ReadWithExiftool(const std::string& path);

}  // namespace testutil

#endif  // VAVEDAD_TESTING_IMAGES_EXIFTOOL_H
