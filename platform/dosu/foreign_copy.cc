// qpdf's copyForeignObject copies an object with everything it refers to,
// except two kinds of object, which it tells by their /Type: a /Pages node,
// never, and a /Page, only when it is the object passed in. Every other
// reference to a page becomes null, so that a link to a page not copied yet
// would be lost. So the added file's pages are retyped for the copy, all
// the objects wanted are copied in one call, through one array that holds
// them, and the pages' type is set back on both sides. A reference to a
// /Pages node (a page's /Parent) still becomes null; the page step gives
// the copies their new parent.
#include <set>

#include "dosu/merge.h"

namespace dosu {
namespace {

// Any type but /Page, for the time of the copy.
constexpr const char* kCopyingType = "/DOSU_CopiedPage";

}  // namespace

std::size_t ForeignCopy::Want(Object object) {
  if (object.isIndirect()) {
    auto found = tickets_.find(object.getObjGen());
    if (found != tickets_.end()) return found->second;
    tickets_.emplace(object.getObjGen(), wanted_.size());
  }
  wanted_.push_back(object);
  return wanted_.size() - 1;
}

void ForeignCopy::Run(QPDF& to, QPDF& from, const std::vector<Object>& pages) {
  copies_.clear();
  if (next_number_) {
    RunNumbered(to, from);
    return;
  }
  if (wanted_.empty()) return;
  Object holder = from.makeIndirectObject(Object::newArray(wanted_));
  struct Retyped {
    Object page;
    Object type;
  };
  std::vector<Retyped> retyped;
  for (Object page : pages) {
    if (!page.isDictionary()) continue;
    retyped.push_back({page, page.getKey("/Type")});
    page.replaceKey("/Type", Object::newName(kCopyingType));
  }
  Object copied;
  try {
    copied = to.copyForeignObject(holder);
  } catch (...) {
    for (auto& page : retyped) page.page.replaceKey("/Type", page.type);
    throw;
  }
  for (auto& page : retyped) page.page.replaceKey("/Type", page.type);
  copies_ = copied.getArrayAsVector();
  std::set<QPDFObjGen> done;
  for (auto& page : retyped) {
    auto ticket = tickets_.find(page.page.getObjGen());
    if (ticket == tickets_.end()) continue;
    Object copy = copies_.at(ticket->second);
    if (done.insert(copy.getObjGen()).second) copy.replaceKey("/Type", Object::newName("/Page"));
  }
}

}  // namespace dosu
