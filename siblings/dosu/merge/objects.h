// Reading PDF objects that may be damaged. qpdf warns about, or for objects
// it made itself throws on, an access of the wrong type (a key of an array,
// an item of a dictionary); these check the type first and answer null, so
// that a merge reads a damaged entry as a missing one.
#ifndef DOSU_OBJECTS_H
#define DOSU_OBJECTS_H

#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace dosu {

using Object = QPDFObjectHandle;

// The value at `key` ("/Name") of a dictionary or of a stream's dictionary;
// null for anything else or a missing key.
inline Object Get(Object object, const char* key) {
  if (object.isDictionary()) return object.getKey(key);
  if (object.isStream()) return object.getDict().getKey(key);
  return Object::newNull();
}

inline bool Has(const Object& object, const char* key) { return !Get(object, key).isNull(); }

// The items of an array; a lone object stands for an array of one, as the
// entries that take "an object or an array of them" (/K, /Next, /C) allow.
inline std::vector<Object> Items(Object object) {
  if (object.isArray()) return object.getArrayAsVector();
  if (object.isNull()) return {};
  return {object};
}

// The items of an array, or none.
inline std::vector<Object> ArrayItems(Object object) {
  if (object.isArray()) return object.getArrayAsVector();
  return {};
}

inline std::optional<long long> Integer(Object object) {
  if (object.isInteger()) return object.getIntValue();
  return std::nullopt;
}

inline bool IsTrue(Object object) { return object.isBool() && object.getBoolValue(); }

inline bool IsName(Object object, const char* name) { return object.isNameAndEquals(name); }

// The bytes of a string, or nothing.
inline std::optional<std::string> String(Object object) {
  if (object.isString()) return object.getStringValue();
  return std::nullopt;
}

// Takes qpdf's warnings about pdf, setting *any where there were some;
// whether one of them was an allocation that failed. qpdf turns a bad_alloc
// met while parsing an object into a warning and a null object, which a
// merge must not take for the object's content.
bool TakeWarnings(QPDF& pdf, bool* any);

// Throws bad_alloc where TakeWarnings finds one.
void ThrowIfOutOfMemory(QPDF& pdf, bool* any);

// Whether two objects hold the same content: equal scalars, containers of
// equal items, streams of equal dictionaries and stored bytes, following
// references. Gives false, to be safe, for content too large to compare.
bool SameContent(const Object& a, const Object& b);

}  // namespace dosu

#endif  // DOSU_OBJECTS_H
