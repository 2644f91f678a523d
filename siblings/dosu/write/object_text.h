// PDF text of qpdf objects for an incremental update, with every reference
// written as the update numbers it: qpdf's own unparse() writes references
// by the numbers of the QPDF that holds them, and the update holds objects
// of two files.
#ifndef DOSU_OBJECT_TEXT_H
#define DOSU_OBJECT_TEXT_H

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace dosu {

class ObjectText {
 public:
  // The text of a reference to an indirect object ("12 0 R", or "null").
  using ReferenceText = std::function<std::string(QPDFObjectHandle)>;
  // The stored form of a string's bytes (encrypted, for an encrypted
  // document); unset, the bytes as they are.
  using StringBytes = std::function<std::string(const std::string&)>;

  explicit ObjectText(ReferenceText reference, StringBytes string = nullptr)
      : reference_(std::move(reference)), string_(std::move(string)) {}

  // Appends the value of `object` (an indirect object's own value; every
  // indirect object inside it as a reference) to `out`.
  void Direct(const QPDFObjectHandle& object, std::string& out);

  // Appends `object` as an item of another object (a trailer's entry, say):
  // an indirect object as a reference to it.
  void Item(const QPDFObjectHandle& object, std::string& out);

  // Appends a stream's dictionary, its /Length set to `length`.
  void StreamDictionary(const QPDFObjectHandle& dictionary, std::size_t length, std::string& out);

  // A name ("/A B") as PDF writes it ("/A#20B").
  static std::string Name(const std::string& name);

 private:
  void Value(QPDFObjectHandle object, std::string& out, int depth);
  void Dictionary(QPDFObjectHandle dictionary, std::string& out, int depth, const char* skip);

  ReferenceText reference_;
  StringBytes string_;
};

// The entries of `trailer` that an update's trailer carries over, as text
// written by `writer`: all but those of the cross-reference section itself
// and those in `given_anew`, which the update writes itself.
std::string CarriedTrailerEntries(QPDFObjectHandle trailer, ObjectText& writer,
                                  std::initializer_list<const char*> given_anew = {});

}  // namespace dosu

#endif  // DOSU_OBJECT_TEXT_H
