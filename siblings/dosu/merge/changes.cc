#include "dosu/merge/changes.h"

#include <stdexcept>

namespace dosu {

Changes::Changes(QPDF& pdf) : pdf_(pdf), first_new_(static_cast<int>(pdf.getObjectCount()) + 1) {}

Changes::Changes(QPDF& pdf, int* next_number)
    : pdf_(pdf), next_number_(next_number), first_new_(*next_number) {}

bool Changes::IsDocuments(const QPDFObjectHandle& object) const {
  return object.isIndirect() && object.getOwningQPDF() == &pdf_ && !IsNew(object.getObjGen());
}

QPDFObjectHandle Changes::Change(QPDFObjectHandle object) {
  // An added file's object used in place is the merge's to change.
  if (!IsDocuments(object)) return object;
  if (!object.isDictionary() && !object.isArray()) return object;
  // shallowCopy copies the direct objects inside as well, so a change to
  // them does not reach the copy.
  before_.try_emplace(object.getObjGen(), object.shallowCopy());
  return object;
}

QPDFObjectHandle Changes::New(const QPDFObjectHandle& object) {
  if (!next_number_) return pdf_.makeIndirectObject(object);
  if (object.isIndirect()) throw std::logic_error("Changes::New: an indirect object");
  const QPDFObjGen number(*next_number_, 0);
  pdf_.replaceObject(number, object);
  ++*next_number_;
  return pdf_.getObject(number);
}

void Changes::Undo() {
  for (auto& [object, before] : before_) pdf_.replaceObject(object, before);
  before_.clear();
}

std::set<QPDFObjGen> Changes::Changed() const {
  std::set<QPDFObjGen> changed;
  for (const auto& entry : before_) changed.insert(entry.first);
  return changed;
}

QPDFObjectHandle SubDictionary(Changes& changes, QPDFObjectHandle holder, const char* key) {
  QPDFObjectHandle entry = holder.getKey(key);
  if (entry.isDictionary()) return changes.Change(entry);
  entry = QPDFObjectHandle::newDictionary();
  holder.replaceKey(key, entry);
  return entry;
}

QPDFObjectHandle CatalogDictionary(Changes& changes, QPDF& pdf, const char* key) {
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle entry = root.getKey(key);
  // An entry of its own is changed alone; a direct one with the catalog.
  if (entry.isDictionary() && entry.isIndirect()) return changes.Change(entry);
  return SubDictionary(changes, changes.Change(root), key);
}

}  // namespace dosu
