// How a merge renames a name of the added file that the document already
// uses, for every kind of name it merges: named destinations, embedded
// files, document JavaScript and the other name trees, form fields,
// resource names of the form's default resources, structure element IDs,
// structure types and attribute classes.
//
// A name that the document does not use keeps its name. A name it uses,
// `x`, becomes `x+1`, or else `x+2`, and so on: the first that neither file
// uses and that no other name of this merge has been given. The number is
// written in the name's own encoding (UTF-16BE where the name starts with
// its byte order mark). So the same two files always give the same names,
// and a name of the added file that did not clash can still be found by it.
#ifndef DOSU_RENAMING_H
#define DOSU_RENAMING_H

#include <set>
#include <string>

namespace dosu {

// `name` with `+n` appended in its encoding.
std::string NumberedName(const std::string& name, int n);

class Renaming {
 public:
  // The names the document uses, and those the added file uses.
  Renaming(std::set<std::string> document, const std::set<std::string>& added);

  // The name the added file's `name` takes in the merged document.
  std::string Claim(const std::string& name);

 private:
  std::set<std::string> document_;
  // Every name of either file and every name given out.
  std::set<std::string> taken_;
};

}  // namespace dosu

#endif  // DOSU_RENAMING_H
