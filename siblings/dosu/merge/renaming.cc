/*
 * Picks new names for the added file's names that clash with the document's.
 */
#include "dosu/merge/renaming.h"

#include <utility>

namespace dosu {

std::string NumberedName(const std::string& name, int n) {
  const std::string suffix = "+" + std::to_string(n);
  if (name.size() >= 2 && name[0] == '\xfe' && name[1] == '\xff') {
    std::string wide = name;
    for (char c : suffix) {
      // The suffix is ASCII, so the high byte of each UTF-16BE unit is zero.
      wide.push_back('\0');
      wide.push_back(c);
    }
    return wide;
  }
  return name + suffix;
}

Renaming::Renaming(std::set<std::string> document, const std::set<std::string>& added)
    : document_(std::move(document)), taken_(document_) {
  taken_.insert(added.begin(), added.end());
}

// With document {x, x+1}, Claim of x gives x+2, and a second Claim of x gives x+3.
std::string Renaming::Claim(const std::string& name) {
  if (!document_.count(name)) {
    taken_.insert(name);
    return name;
  }
  for (int n = 1;; ++n) {
    std::string numbered = NumberedName(name, n);
    if (taken_.insert(numbered).second) return numbered;
  }
}

}  // namespace dosu
