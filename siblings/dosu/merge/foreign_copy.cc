// The copy of the added file's objects (merge.h, ForeignCopy). Each object
// reachable from the ones wanted gets its number in the document first, as a
// placeholder, so that a copy can refer to one made after it; then each
// placeholder takes its copy. The document's QPDF is given each copy with
// replaceObject, which, unlike making an indirect object in a document read
// lazily, does not read the document's objects.
//
// Direct values are made anew, so that no part of a copy belongs to the
// added file's QPDF, which qpdf would refuse to mix with the document's.
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "dosu/merge/merge.h"

namespace dosu {
namespace {

constexpr int kMaxDepth = 1000;  // deeper than qpdf parses

// The data of the document's copies of the added file's streams, read from
// the added file as stored when the document is written.
class ForeignStreams final : public QPDFObjectHandle::StreamDataProvider {
 public:
  ForeignStreams() : StreamDataProvider(true) {}
  void Add(QPDFObjGen copy, Object original) { originals_.emplace(copy, original); }
  bool provideStreamData(QPDFObjGen const& og, Pipeline* pipeline, bool suppress_warnings,
                         bool will_retry) override {
    return originals_.at(og).pipeStreamData(pipeline, nullptr, 0, qpdf_dl_none, suppress_warnings,
                                            will_retry);
  }

 private:
  std::map<QPDFObjGen, Object> originals_;
};

class Copier {
 public:
  Copier(QPDF& to, int* next_number, std::map<QPDFObjGen, int>& numbers,
         const std::vector<QPDFObjGen>& nodes)
      : to_(to), next_number_(next_number), numbers_(numbers), nodes_(nodes.begin(), nodes.end()) {}

  // Numbers `object` and all it reaches.
  void Reach(const Object& object) {
    Scan(object, 0);
    // Copies queued as they are met: reaching them reaches more.
    for (; scanned_ < pending_.size(); ++scanned_) Scan(pending_[scanned_], 0, true);
  }

  // Gives every placeholder its copy.
  void Fill() {
    for (Object& object : pending_) {
      const QPDFObjGen copy(numbers_.at(object.getObjGen()), 0);
      if (!object.isStream()) {
        to_.replaceObject(copy, Fresh(object, 0, true));
        continue;
      }
      Object stream = to_.getObject(copy);
      Object dictionary = Fresh(object.getDict(), 0);
      stream.replaceDict(dictionary);
      streams_->Add(copy, object);
      stream.replaceStreamData(streams_, dictionary.getKey("/Filter"),
                               dictionary.getKey("/DecodeParms"));
    }
  }

  // The copy of an object wanted.
  Object CopyOf(const Object& object) { return Fresh(object, 0); }

 private:
  // A new number, and where qpdf numbers, the placeholder at it.
  int Number(bool stream) {
    if (next_number_) {
      const int number = (*next_number_)++;
      // Not null: a dictionary's key set to null is no key at all.
      if (!stream) to_.replaceObject(QPDFObjGen(number, 0), Object::newDictionary());
      return number;
    }
    Object placeholder =
        stream ? Object::newStream(&to_) : to_.makeIndirectObject(Object::newDictionary());
    return placeholder.getObjectID();
  }

  // Numbers what `object` refers to; `own`: `object` is an indirect object
  // whose own value is scanned.
  void Scan(Object object, int depth, bool own = false) {
    if (depth > kMaxDepth) throw std::runtime_error("objects nested too deeply");
    if (object.isIndirect() && !own) {
      const QPDFObjGen og = object.getObjGen();
      if (nodes_.count(og) || numbers_.count(og)) return;
      if (object.isStream()) {
        numbers_.emplace(og, Number(true));
        // For an update the stream stays the added file's; what its
        // dictionary refers to is copied.
        if (next_number_) {
          Scan(object.getDict(), depth + 1);
        } else {
          pending_.push_back(object);
        }
      } else if (!object.isNull()) {
        numbers_.emplace(og, Number(false));
        pending_.push_back(object);
      }
      return;
    }
    if (object.isArray()) {
      for (const Object& item : object.getArrayAsVector()) Scan(item, depth + 1);
    } else if (object.isDictionary()) {
      for (auto& entry : object.getDictAsMap()) Scan(entry.second, depth + 1);
    } else if (object.isStream() && own) {
      Scan(object.getDict(), depth + 1);
    }
  }

  Object Fresh(Object object, int depth, bool own = false) {
    if (depth > kMaxDepth) throw std::runtime_error("objects nested too deeply");
    if (object.isIndirect() && !own) {
      auto number = numbers_.find(object.getObjGen());
      if (number == numbers_.end()) return Object::newNull();
      if (next_number_ && object.isStream()) return object;
      return to_.getObject(number->second, 0);
    }
    switch (object.getTypeCode()) {
      case ::ot_array: {
        Object copy = Object::newArray();
        for (const Object& item : object.getArrayAsVector())
          copy.appendItem(Fresh(item, depth + 1));
        return copy;
      }
      case ::ot_dictionary: {
        Object copy = Object::newDictionary();
        for (auto& [key, value] : object.getDictAsMap())
          copy.replaceKey(key, Fresh(value, depth + 1));
        return copy;
      }
      case ::ot_boolean:
        return Object::newBool(object.getBoolValue());
      case ::ot_integer:
        return Object::newInteger(object.getIntValue());
      case ::ot_real:
        return Object::newReal(object.getRealValue());
      case ::ot_name:
        return Object::newName(object.getName());
      case ::ot_string:
        return Object::newString(object.getStringValue());
      default:
        return Object::newNull();
    }
  }

  QPDF& to_;
  int* next_number_;
  std::map<QPDFObjGen, int>& numbers_;
  std::set<QPDFObjGen> nodes_;
  std::vector<Object> pending_;
  std::size_t scanned_ = 0;
  std::shared_ptr<ForeignStreams> streams_ = std::make_shared<ForeignStreams>();
};

}  // namespace

std::size_t ForeignCopy::Want(const Object& object) {
  if (object.isIndirect()) {
    auto found = tickets_.find(object.getObjGen());
    if (found != tickets_.end()) return found->second;
    tickets_.emplace(object.getObjGen(), wanted_.size());
  }
  wanted_.push_back(object);
  return wanted_.size() - 1;
}

void ForeignCopy::Run(QPDF& to, QPDF&, const std::vector<QPDFObjGen>& nodes) {
  copies_.clear();
  Copier copier(to, next_number_, numbers_, nodes);
  for (const Object& object : wanted_) copier.Reach(object);
  copier.Fill();
  for (const Object& object : wanted_) copies_.push_back(copier.CopyOf(object));
}

}  // namespace dosu
