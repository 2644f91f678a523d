// The copy of the added file's objects for an incremental update
// (ForeignCopy::Run with numbers of its own). Each object reachable from the
// ones wanted is copied into the document under the next number: the
// document's QPDF is given each copy with replaceObject, which, unlike
// making an indirect object, does not read the document's objects. First
// every copy is given a placeholder, so that a copy can refer to one made
// after it; then each placeholder takes its copy.
//
// As in qpdf's own copy, a reference to a node of the added file's page
// tree becomes null (its pages hang under the document's tree), and so does
// one to an object the file lacks. Streams stay the added file's, numbered
// too: qpdf gives a document a new stream only as a new indirect object.
// Direct values are made anew, so that no part of a copy belongs to the
// added file's QPDF, which qpdf would refuse to mix with the document's.
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "dosu/merge.h"

namespace dosu {
namespace {

constexpr int kMaxDepth = 1000;  // deeper than qpdf parses

class NumberedCopier {
 public:
  NumberedCopier(QPDF& to, QPDF& from, int* next_number, std::map<QPDFObjGen, int>& numbers)
      : to_(to), next_number_(next_number), numbers_(numbers) {
    TreeNodes(from.getRoot().getKey("/Pages"), 0);
  }

  // Numbers `object` and all it reaches.
  void Reach(Object object) {
    Scan(object, 0);
    // Copies queued as they are met: reaching them reaches more.
    for (; scanned_ < pending_.size(); ++scanned_) Scan(pending_[scanned_], 0, true);
  }

  // Gives every placeholder its copy.
  void Fill() {
    for (Object& object : pending_)
      to_.replaceObject(QPDFObjGen(numbers_.at(object.getObjGen()), 0), Fresh(object, 0, true));
  }

  // The copy of an object wanted.
  Object CopyOf(Object object) { return Fresh(object, 0); }

 private:
  void TreeNodes(Object node, int depth) {
    if (!node.isDictionary() || !node.hasKey("/Kids") || depth > 256) return;
    if (node.isIndirect() && !nodes_.insert(node.getObjGen()).second) return;
    for (Object kid : ArrayItems(node.getKey("/Kids"))) TreeNodes(kid, depth + 1);
  }

  // Numbers what `object` refers to; `own`: `object` is an indirect object
  // whose own value is scanned.
  void Scan(Object object, int depth, bool own = false) {
    if (depth > kMaxDepth) throw std::runtime_error("objects nested too deeply");
    if (object.isIndirect() && !own) {
      const QPDFObjGen og = object.getObjGen();
      if (nodes_.count(og) || numbers_.count(og)) return;
      if (object.isStream()) {
        numbers_.emplace(og, (*next_number_)++);
        Scan(object.getDict(), depth + 1);
      } else if (!object.isNull()) {
        const int number = (*next_number_)++;
        numbers_.emplace(og, number);
        // Not null: a dictionary's key set to null is no key at all.
        to_.replaceObject(QPDFObjGen(number, 0), Object::newDictionary());
        pending_.push_back(object);
      }
      return;
    }
    if (object.isArray()) {
      for (Object item : object.getArrayAsVector()) Scan(item, depth + 1);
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
      return object.isStream() ? object : to_.getObject(number->second, 0);
    }
    switch (object.getTypeCode()) {
      case ::ot_array: {
        Object copy = Object::newArray();
        for (Object item : object.getArrayAsVector()) copy.appendItem(Fresh(item, depth + 1));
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
};

}  // namespace

void ForeignCopy::RunNumbered(QPDF& to, QPDF& from) {
  NumberedCopier copier(to, from, next_number_, numbers_);
  for (Object object : wanted_) copier.Reach(object);
  copier.Fill();
  for (Object object : wanted_) copies_.push_back(copier.CopyOf(object));
}

}  // namespace dosu
