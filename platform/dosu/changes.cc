#include "dosu/changes.h"

namespace dosu {

Changes::Changes(QPDF& pdf)
    : pdf_(pdf), first_new_(static_cast<int>(pdf.getObjectCount()) + 1) {}

QPDFObjectHandle Changes::Change(QPDFObjectHandle object) {
  if (!object.isIndirect() || IsNew(object.getObjGen())) return object;
  if (!object.isDictionary() && !object.isArray()) return object;
  // shallowCopy copies the direct objects inside as well, so a change to
  // them does not reach the copy.
  before_.try_emplace(object.getObjGen(), object.shallowCopy());
  return object;
}

QPDFObjectHandle Changes::New(QPDFObjectHandle object) { return pdf_.makeIndirectObject(object); }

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
