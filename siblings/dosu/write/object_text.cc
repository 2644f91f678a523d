#include "dosu/write/object_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace dosu {
namespace {

// Deeper than qpdf parses; a bound for the stack.
constexpr int kMaxDepth = 1000;

}  // namespace

std::string ObjectText::Name(const std::string& name) {
  // Plain names as they are; any other as qpdf writes it, which is how it
  // reads it back (a stray "#" or a NUL included).
  for (std::size_t i = 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 33 || c > 126 || c == '#' || std::strchr("()<>[]{}/%", c))
      return QPDFObjectHandle::newName(name).unparse();
  }
  return name;
}

void ObjectText::Direct(const QPDFObjectHandle& object, std::string& out) { Value(object, out, 0); }

void ObjectText::Item(const QPDFObjectHandle& object, std::string& out) { Value(object, out, 1); }

void ObjectText::StreamDictionary(const QPDFObjectHandle& dictionary, std::size_t length,
                                  std::string& out) {
  out += "<< /Length " + std::to_string(length) + " ";
  Dictionary(dictionary, out, 1, "/Length");
}

void ObjectText::Dictionary(QPDFObjectHandle dictionary, std::string& out, int depth,
                            const char* skip) {
  for (auto& [key, value] : dictionary.getDictAsMap()) {
    if ((skip && key == skip) || value.isNull()) continue;
    out += Name(key);
    out += ' ';
    Value(value, out, depth + 1);
    out += ' ';
  }
  out += ">>";
}

void ObjectText::Value(QPDFObjectHandle object, std::string& out, int depth) {
  if (depth > kMaxDepth) throw std::runtime_error("update: objects nested too deeply");
  if (depth > 0 && object.isIndirect()) {
    out += reference_(object);
    return;
  }
  switch (object.getTypeCode()) {
    case ::ot_array: {
      out += "[ ";
      for (auto& item : object.getArrayAsVector()) {
        Value(item, out, depth + 1);
        out += ' ';
      }
      out += ']';
      return;
    }
    case ::ot_dictionary:
      out += "<< ";
      Dictionary(object, out, depth, nullptr);
      return;
    case ::ot_name:
      out += Name(object.getName());
      return;
    case ::ot_string:
      if (string_) {
        out += QPDFObjectHandle::newString(string_(object.getStringValue())).unparse();
        return;
      }
      out += object.unparseResolved();
      return;
    case ::ot_boolean:
    case ::ot_integer:
    case ::ot_real:
      // Resolved: unparse() writes an indirect object, even at the top, as
      // a reference to itself.
      out += object.unparseResolved();
      return;
    default:
      // Null, and what has no place inside an object (a stream inside
      // another is a reference, above).
      out += "null";
      return;
  }
}

std::string CarriedTrailerEntries(QPDFObjectHandle trailer, ObjectText& writer,
                                  std::initializer_list<const char*> given_anew) {
  static const char* const kSection[] = {
      "/Size",        "/Prev", "/XRefStm", "/Type",         "/W", "/Index", "/Length", "/Filter",
      "/DecodeParms", "/F",    "/FFilter", "/FDecodeParms", "/DL"};
  std::string text;
  for (auto& [key, value] : trailer.getDictAsMap()) {
    // An /ID of the wrong kind is left out (qpdf would warn about it);
    // readers take it for missing, which it may be.
    if (key == "/ID" && !(value.isArray() && value.getArrayNItems() == 2 &&
                          value.getArrayItem(0).isString() && value.getArrayItem(1).isString()))
      continue;
    auto is = [&key = key](const char* name) { return key == name; };
    if (value.isNull() || std::any_of(std::begin(kSection), std::end(kSection), is) ||
        std::any_of(given_anew.begin(), given_anew.end(), is))
      continue;
    text += ObjectText::Name(key) + " ";
    writer.Item(value, text);
    text += " ";
  }
  return text;
}

}  // namespace dosu
