// Structure (tagged PDF): the added file's structure elements follow the
// document's under the document's structure root. Its parent-tree entries
// are numbered on past every number the document uses, and the pages,
// annotations and XObjects that name them (/StructParents, /StructParent)
// are numbered with them, so that marked content stays with its own
// elements. The role map, class map and ID tree are merged: a structure
// type mapped otherwise, a class of other attributes or an ID that the
// document uses is renamed (renaming.h) in the added file's elements.
// /MarkInfo says marked where either file is.
//
// Where only the document is tagged, the added file's pages carry no
// structure: the numbers they still carry (a file whose structure tree was
// removed, say) are removed, as they would name the document's elements. Where only the added
// file is tagged, its structure root becomes the document's.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dosu/merge/merge.h"
#include "dosu/merge/renaming.h"
#include "dosu/merge/trees.h"

namespace dosu {
namespace {

constexpr const char* kParentKeys[] = {"/StructParents", "/StructParent"};
constexpr int kMaxDepth = 64;

// Calls `visit` on a page, its annotations and every XObject its content
// and their appearances draw, each once.
class ContentWalk {
 public:
  explicit ContentWalk(std::function<void(Object)> visit) : visit_(std::move(visit)) {}

  void Page(Object page) {
    if (!Visit(page)) return;
    Resources(page.getKey("/Resources"), 0);
    for (const Object& annotation : ArrayItems(page.getKey("/Annots"))) {
      if (!Visit(annotation)) continue;
      Object appearances = Get(annotation, "/AP");
      if (!appearances.isDictionary()) continue;
      for (const char* kind : {"/N", "/R", "/D"}) {
        Object appearance = appearances.getKey(kind);
        if (appearance.isStream()) {
          XObject(appearance, 0);
        } else if (appearance.isDictionary()) {
          for (const auto& state : appearance.getDictAsMap()) XObject(state.second, 0);
        }
      }
    }
  }

 private:
  bool Visit(Object object) {
    if (!object.isDictionary() && !object.isStream()) return false;
    if (object.isIndirect() && !visited_.insert(object.getObjGen()).second) return false;
    visit_(object);
    return true;
  }

  void XObject(Object xobject, int depth) {
    if (depth > kMaxDepth || !xobject.isStream() || !Visit(xobject)) return;
    Resources(Get(xobject, "/Resources"), depth + 1);
  }

  void Resources(const Object& resources, int depth) {
    Object xobjects = Get(resources, "/XObject");
    if (!xobjects.isDictionary()) return;
    for (const auto& entry : xobjects.getDictAsMap()) XObject(entry.second, depth);
  }

  std::function<void(Object)> visit_;
  std::set<QPDFObjGen> visited_;
};

// The number after every parent-tree number that `pages` and what they
// show name.
long long NextAfterContent(const std::vector<Object>& pages) {
  long long next = 0;
  ContentWalk walk([&next](const Object& object) {
    for (const char* key : kParentKeys)
      if (auto number = Integer(Get(object, key))) next = std::max(next, *number + 1);
  });
  for (const Object& page : pages) walk.Page(page);
  return next;
}

long long NextAfter(const NumberEntries& entries) {
  long long next = 0;
  for (const auto& entry : entries) next = std::max(next, entry.first + 1);
  return next;
}

std::map<std::string, Object> Entries(Object dictionary) {
  std::map<std::string, Object> entries;
  if (dictionary.isDictionary()) entries = dictionary.getDictAsMap();
  return entries;
}

std::set<std::string> Stripped(const std::map<std::string, Object>& entries) {
  std::set<std::string> names;
  for (const auto& entry : entries) names.insert(entry.first.substr(1));
  return names;
}

class StructureMerge final : public MergeStep {
 public:
  void Read(Merge& merge) override {
    Object theirs = merge.from.getRoot().getKey("/StructTreeRoot");
    added_mark_info_ = merge.from.getRoot().getKey("/MarkInfo");
    ours_ = merge.to.getRoot().getKey("/StructTreeRoot");
    if (!theirs.isDictionary()) return;
    added_tagged_ = true;
    WantAddedTree(merge, theirs);
    // Numbers past every number the document's pages name, and past its
    // parent tree where it has one.
    offset_ = NextAfterContent(merge.DocumentPages());
    if (!ours_.isDictionary()) return;
    document_parents_ = ReadNumberTree(ours_.getKey("/ParentTree"));
    offset_ = std::max({offset_, NextAfter(document_parents_),
                        Integer(ours_.getKey("/ParentTreeNextKey")).value_or(0)});
    ReadRoles(ours_.getKey("/RoleMap"), theirs.getKey("/RoleMap"));
    ReadClasses(merge, ours_.getKey("/ClassMap"), theirs.getKey("/ClassMap"));
    ReadIds(merge, ours_.getKey("/IDTree"), theirs.getKey("/IDTree"));
  }

  void Apply(Merge& merge) override {
    MergeMarkInfo(merge);
    if (!added_tagged_) return DropParentNumbers(merge);
    RenumberAddedContent(merge);
    const std::vector<Object> kids = CopyElements(merge);
    NumberEntries parents = JoinParents(merge);
    if (!ours_.isDictionary()) {
      Object root = AdoptAddedRoot(merge);
      // Numbered as they were: the tree stays as copied.
      if (offset_ > 0) WriteParentTree(merge.changes, root, std::move(parents));
      return;
    }
    Object root = ChangedDocumentRoot(merge);
    AppendKids(root, kids);
    MergeRoleAndClassMaps(merge, root);
    MergeIdTree(merge, root);
    WriteParentTree(merge.changes, root, std::move(parents));
  }

 private:
  // Read: the added file's structure root, its top-level elements and its
  // parent tree are asked for, and the number after its parent tree's kept.
  void WantAddedTree(Merge& merge, Object theirs) {
    root_ticket_ = merge.copy.Want(theirs);
    for (const Object& kid : Items(theirs.getKey("/K")))
      kid_tickets_.push_back(merge.copy.Want(kid));
    NumberEntries parents = ReadNumberTree(theirs.getKey("/ParentTree"));
    added_next_ =
        std::max(Integer(theirs.getKey("/ParentTreeNextKey")).value_or(0), NextAfter(parents));
    for (auto& [key, value] : parents) parent_tickets_.push_back({key, merge.copy.Want(value)});
  }

  void ReadRoles(const Object& ours, const Object& theirs) {
    std::map<std::string, Object> our_roles = Entries(ours), their_roles = Entries(theirs);
    Renaming names(Stripped(our_roles), Stripped(their_roles));
    for (auto& [type, role] : their_roles) {
      if (!role.isName()) continue;
      auto found = our_roles.find(type);
      if (found != our_roles.end() && found->second.isName() &&
          found->second.getName() == role.getName())
        continue;
      std::string name = "/" + names.Claim(type.substr(1));
      if (name != type) renamed_types_[type] = name;
      roles_[name] = role.getName();
    }
    // A type mapped to a type that was renamed follows it.
    for (auto& entry : roles_) {
      auto renamed = renamed_types_.find(entry.second);
      if (renamed != renamed_types_.end()) entry.second = renamed->second;
    }
  }

  void ReadClasses(Merge& merge, const Object& ours, const Object& theirs) {
    std::map<std::string, Object> our_classes = Entries(ours), their_classes = Entries(theirs);
    Renaming names(Stripped(our_classes), Stripped(their_classes));
    for (auto& [name, attributes] : their_classes) {
      auto found = our_classes.find(name);
      if (found != our_classes.end() && SameContent(found->second, attributes)) continue;
      std::string claimed = "/" + names.Claim(name.substr(1));
      if (claimed != name) renamed_classes_[name] = claimed;
      class_tickets_.emplace_back(claimed, merge.copy.Want(attributes));
    }
  }

  void ReadIds(Merge& merge, const Object& ours, const Object& theirs) {
    NameEntries their_ids = ReadNameTree(theirs);
    if (their_ids.empty()) return;
    document_ids_ = ReadNameTree(ours);
    std::set<std::string> our_names, their_names;
    for (auto& entry : document_ids_) our_names.insert(entry.first);
    for (auto& entry : their_ids) their_names.insert(entry.first);
    Renaming names(our_names, their_names);
    for (auto& [id, element] : their_ids)
      id_tickets_.emplace_back(names.Claim(id), merge.copy.Want(element));
  }

  // Where the added file is untagged, the parent-tree numbers its pages
  // still carry (a file whose structure tree was removed, say) would name
  // the document's elements in a tagged document, and go; in an untagged one
  // they name nothing, and a tagged file added later is numbered past them.
  void DropParentNumbers(Merge& merge) {
    if (!ours_.isDictionary()) return;
    ContentWalk walk([](Object object) {
      for (const char* key : kParentKeys)
        if (Has(object, key)) (object.isStream() ? object.getDict() : object).removeKey(key);
    });
    for (const Object& page : merge.page_copies) walk.Page(page);
  }

  // The numbers the added file's copied content names, moved past the
  // document's.
  void RenumberAddedContent(Merge& merge) {
    // The added file's content may name numbers its parent tree lacks.
    added_next_ = std::max(added_next_, NextAfterContent(merge.page_copies));
    if (offset_ == 0) return;
    ContentWalk walk([this](Object object) {
      Object holder = object.isStream() ? object.getDict() : object;
      for (const char* key : kParentKeys)
        if (auto number = Integer(holder.getKey(key)))
          holder.replaceKey(key, Object::newInteger(*number + offset_));
    });
    for (const Object& page : merge.page_copies) walk.Page(page);
  }

  // The copies of the added file's top-level elements, their types and
  // classes renamed; each element of its ID tree takes the ID it is filed
  // under now.
  std::vector<Object> CopyElements(Merge& merge) {
    std::vector<Object> kids;
    for (std::size_t ticket : kid_tickets_) kids.push_back(merge.copy.Copy(ticket));
    RenameInElements(kids);
    for (auto& [id, ticket] : id_tickets_) {
      Object element = merge.copy.Copy(ticket);
      if (element.isDictionary() && String(element.getKey("/ID")) != id)
        element.replaceKey("/ID", Object::newString(id));
    }
    return kids;
  }

  // The document's parent-tree entries, then the added file's, numbered on.
  NumberEntries JoinParents(Merge& merge) {
    NumberEntries parents = std::move(document_parents_);
    for (auto& [key, ticket] : parent_tickets_)
      parents.emplace_back(key + offset_, merge.copy.Copy(ticket));
    return parents;
  }

  // Where only the added file is tagged, its structure root, copied, becomes
  // the document's.
  Object AdoptAddedRoot(Merge& merge) {
    Object root = merge.copy.Copy(root_ticket_);
    merge.changes.Change(merge.to.getRoot()).replaceKey("/StructTreeRoot", root);
    return root;
  }

  // The document's structure root, to be changed: changed through the
  // journal itself, or through the catalog that holds it directly.
  Object ChangedDocumentRoot(Merge& merge) {
    Changes& changes = merge.changes;
    return ours_.isIndirect() ? changes.Change(ours_)
                              : changes.Change(merge.to.getRoot()).getKey("/StructTreeRoot");
  }

  // The added file's top-level elements after the document's, each that
  // names a parent given the document's root.
  static void AppendKids(Object root, const std::vector<Object>& kids) {
    std::vector<Object> all = Items(root.getKey("/K"));
    for (Object kid : kids) {
      if (kid.isDictionary() && kid.hasKey("/P")) kid.replaceKey("/P", root);
      all.push_back(kid);
    }
    root.replaceKey("/K", Object::newArray(all));
  }

  void MergeRoleAndClassMaps(Merge& merge, const Object& root) {
    std::map<std::string, Object> roles;
    for (auto& [type, role] : roles_) roles[type] = Object::newName(role);
    MergeMap(merge.changes, root, "/RoleMap", roles);
    std::map<std::string, Object> classes;
    for (auto& [name, ticket] : class_tickets_) classes[name] = merge.copy.Copy(ticket);
    MergeMap(merge.changes, root, "/ClassMap", classes);
  }

  void MergeIdTree(Merge& merge, Object root) {
    if (id_tickets_.empty()) return;
    NameEntries ids = std::move(document_ids_);
    for (auto& [id, ticket] : id_tickets_) ids.emplace_back(id, merge.copy.Copy(ticket));
    root.replaceKey("/IDTree", BuildNameTree(merge.changes, std::move(ids)));
  }

  void WriteParentTree(Changes& changes, Object root, NumberEntries parents) {
    root.replaceKey("/ParentTree", BuildNumberTree(changes, std::move(parents)));
    root.replaceKey("/ParentTreeNextKey", Object::newInteger(offset_ + added_next_));
  }

  // Renamed types and classes, in the added file's elements.
  void RenameInElements(const std::vector<Object>& kids) {
    if (renamed_types_.empty() && renamed_classes_.empty()) return;
    std::set<QPDFObjGen> visited;
    std::function<void(Object, int)> walk = [&](Object element, int depth) {
      if (!element.isDictionary() || depth > 256) return;
      if (element.isIndirect() && !visited.insert(element.getObjGen()).second) return;
      // Marked-content and object references end the tree.
      if (IsName(element.getKey("/Type"), "/MCR") || IsName(element.getKey("/Type"), "/OBJR"))
        return;
      RenameType(element);
      RenameClasses(element);
      for (const Object& kid : Items(element.getKey("/K"))) walk(kid, depth + 1);
    };
    for (const Object& kid : kids) walk(kid, 0);
  }

  void RenameType(Object element) {
    Object type = element.getKey("/S");
    if (!type.isName()) return;
    auto renamed = renamed_types_.find(type.getName());
    if (renamed != renamed_types_.end()) element.replaceKey("/S", Object::newName(renamed->second));
  }

  // An element's class, or array of classes, the renamed ones renamed.
  void RenameClasses(Object element) {
    Object classes = element.getKey("/C");
    if (!classes.isName() && !classes.isArray()) return;
    std::vector<Object> items = Items(classes);
    bool changed = false;
    for (Object& item : items) {
      if (!item.isName()) continue;
      auto renamed = renamed_classes_.find(item.getName());
      if (renamed == renamed_classes_.end()) continue;
      item = Object::newName(renamed->second);
      changed = true;
    }
    if (changed)
      element.replaceKey("/C", classes.isArray() ? Object::newArray(items) : items.front());
  }

  static void MergeMap(Changes& changes, const Object& root, const char* key,
                       const std::map<std::string, Object>& entries) {
    if (entries.empty()) return;
    Object map = SubDictionary(changes, root, key);
    for (auto& [name, value] : entries) map.replaceKey(name, value);
  }

  void MergeMarkInfo(Merge& merge) {
    if (!added_mark_info_.isDictionary()) return;
    std::vector<std::string> set;
    Object ours = merge.to.getRoot().getKey("/MarkInfo");
    for (const char* key : {"/Marked", "/Suspects", "/UserProperties"})
      if (IsTrue(added_mark_info_.getKey(key)) && !IsTrue(Get(ours, key))) set.push_back(key);
    if (set.empty()) return;
    Object mark_info = CatalogDictionary(merge.changes, merge.to, "/MarkInfo");
    for (const auto& key : set) mark_info.replaceKey(key, Object::newBool(true));
  }

  bool added_tagged_ = false;
  Object added_mark_info_;
  Object ours_;
  std::size_t root_ticket_ = 0;
  std::vector<std::size_t> kid_tickets_;
  std::vector<std::pair<long long, std::size_t>> parent_tickets_;
  NumberEntries document_parents_;
  long long offset_ = 0;
  long long added_next_ = 0;
  std::map<std::string, std::string> roles_;  // to add: type, standard type
  std::map<std::string, std::string> renamed_types_;
  std::vector<std::pair<std::string, std::size_t>> class_tickets_;
  std::map<std::string, std::string> renamed_classes_;
  NameEntries document_ids_;
  std::vector<std::pair<std::string, std::size_t>> id_tickets_;
};

}  // namespace

std::unique_ptr<MergeStep> StructureStep() { return std::make_unique<StructureMerge>(); }

}  // namespace dosu
