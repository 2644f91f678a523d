// What a merge does to the document's objects, kept so that it can be undone
// and so that the writer can tell the document's changed objects from the
// new ones.
//
// A merge never changes an object of the document but through Change(),
// which keeps the object as it was before its first change. Objects are
// changed in place (their keys replaced), or, for direct objects, through
// the indirect object that holds them, which must have been passed to
// Change() first. Everything else a merge makes is new: the copies of the
// added file's objects and the objects made with New(), all numbered above
// every object the document had.
//
// For an incremental update the document's QPDF makes no objects: asking it
// for a new number reads every object the document has. New objects are
// numbered from a counter of the merge's own instead, and the added file's
// objects stay in the added file's QPDF (they are not copied).
#ifndef DOSU_CHANGES_H
#define DOSU_CHANGES_H

#include <map>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace dosu {

class Changes {
 public:
  explicit Changes(QPDF& pdf);
  // New objects numbered from *next_number on, which is kept up to date.
  Changes(QPDF& pdf, int* next_number);
  Changes(Changes&&) = default;
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;

  // Keeps `object` as it is now, before it is changed: an indirect
  // dictionary or array of the document. Does nothing for a new object, or
  // for a direct one (its holder is kept instead). Returns `object`.
  QPDFObjectHandle Change(QPDFObjectHandle object);

  // `object` made a new indirect object of the document.
  QPDFObjectHandle New(const QPDFObjectHandle& object);

  // Whether an object of the document was made by this merge.
  bool IsNew(QPDFObjGen object) const { return object.getObj() >= first_new_; }
  // Whether `object` is an indirect object of the document that it had
  // before this merge.
  bool IsDocuments(const QPDFObjectHandle& object) const;

  // Puts every changed object back as it was. New objects stay, reachable
  // from nothing the document had.
  void Undo();

  // The objects of the document that were changed, and the first number
  // given to a new object.
  std::set<QPDFObjGen> Changed() const;
  int FirstNew() const { return first_new_; }

 private:
  QPDF& pdf_;
  int* next_number_ = nullptr;
  int first_new_;
  std::map<QPDFObjGen, QPDFObjectHandle> before_;
};

// The document's catalog entry `key`, a dictionary, ready to be changed:
// kept by `changes` (or, where it is direct, the catalog is), or made anew
// in the catalog where it is missing or no dictionary.
QPDFObjectHandle CatalogDictionary(Changes& changes, QPDF& pdf, const char* key);

// The same for the entry `key` of `holder`, a dictionary that is kept by
// `changes` already, or new.
QPDFObjectHandle SubDictionary(Changes& changes, QPDFObjectHandle holder, const char* key);

}  // namespace dosu

#endif  // DOSU_CHANGES_H
