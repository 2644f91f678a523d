// Name trees: each tree of the added file's /Names (named destinations,
// embedded files, document JavaScript and the others) joins the document's
// tree of the same kind, a name the document uses renamed (renaming.h). The
// added file's old-style /Dests dictionary joins the destination tree too,
// its names as strings. The merged trees are built anew; the document's old
// /Dests dictionary stays as it is.
//
// A destination or embedded file given a new name, and every destination
// that moved from the /Dests dictionary, is renamed where the added file
// refers to it: in its links, their actions and the actions of its pages,
// annotations, form fields and outline, following /Next.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dosu/merge/merge.h"
#include "dosu/merge/renaming.h"
#include "dosu/merge/trees.h"

namespace dosu {
namespace {

std::set<std::string> KeysOf(const NameEntries& entries) {
  std::set<std::string> keys;
  for (const auto& entry : entries) keys.insert(entry.first);
  return keys;
}

// The entries of an old-style /Dests dictionary, its names as strings.
NameEntries DictionaryEntries(Object dests) {
  NameEntries entries;
  if (!dests.isDictionary()) return entries;
  for (auto [key, value] : dests.getDictAsMap())
    if (!value.isNull()) entries.emplace_back(key.substr(1), value);
  return entries;
}

// The new names of the added file's destinations and embedded files, put
// where its objects refer to them.
class References {
 public:
  std::map<std::string, std::string> dest_strings;  // tree names
  std::map<std::string, std::string> dest_names;    // /Dests names, "/x"
  std::map<std::string, std::string> embedded;      // embedded file names

  bool Empty() const { return dest_strings.empty() && dest_names.empty() && embedded.empty(); }

  void Page(Object page) {
    ActionsOf(page.getKey("/AA"));
    for (const Object& annotation : ArrayItems(page.getKey("/Annots"))) Annotation(annotation);
  }

  void Outline(Object item, int depth) {
    for (; item.isDictionary() && depth < 256; item = item.getKey("/Next")) {
      if (!Visit(item)) return;
      Destination(item, "/Dest");
      Action(item.getKey("/A"));
      Outline(item.getKey("/First"), depth + 1);
    }
  }

  void Field(Object field, int depth) {
    if (!field.isDictionary() || depth > 64 || !Visit(field)) return;
    Annotation(field);
    for (const Object& kid : ArrayItems(field.getKey("/Kids"))) Field(kid, depth + 1);
  }

 private:
  bool Visit(const Object& object) {
    return !object.isIndirect() || visited_.insert(object.getObjGen()).second;
  }

  void Annotation(Object annotation) {
    if (!annotation.isDictionary()) return;
    Destination(annotation, "/Dest");
    Action(annotation.getKey("/A"));
    ActionsOf(annotation.getKey("/AA"));
  }

  void ActionsOf(Object triggers) {
    if (!triggers.isDictionary()) return;
    for (const auto& entry : triggers.getDictAsMap()) Action(entry.second);
  }

  // An action and those it leads to by /Next, to a depth no real chain
  // reaches.
  void Action(Object action, int depth = 0) {
    for (; action.isDictionary() && depth < 256; ++depth) {
      if (!Visit(action)) return;
      Object type = action.getKey("/S");
      if (IsName(type, "/GoTo")) Destination(action, "/D");
      if (IsName(type, "/GoToE") && !action.hasKey("/F")) EmbeddedTarget(action.getKey("/T"));
      std::vector<Object> next = Items(action.getKey("/Next"));
      for (std::size_t i = 1; i < next.size(); ++i) Action(next[i], depth + 1);
      action = next.empty() ? Object::newNull() : next[0];
    }
  }

  void Destination(Object holder, const char* key) {
    Object dest = holder.getKey(key);
    if (dest.isString()) {
      auto found = dest_strings.find(dest.getStringValue());
      if (found != dest_strings.end()) holder.replaceKey(key, Object::newString(found->second));
    } else if (dest.isName()) {
      auto found = dest_names.find(dest.getName());
      if (found != dest_names.end()) holder.replaceKey(key, Object::newString(found->second));
    }
  }

  // Only the first target names a file of this document; those below it
  // name files embedded in that one.
  void EmbeddedTarget(Object target) {
    if (!target.isDictionary() || !IsName(target.getKey("/R"), "/C") || target.hasKey("/P")) return;
    if (auto name = String(target.getKey("/N"))) {
      auto found = embedded.find(*name);
      if (found != embedded.end()) target.replaceKey("/N", Object::newString(found->second));
    }
  }

  std::set<QPDFObjGen> visited_;
};

class NameTreeMerge final : public MergeStep {
 public:
  void Read(Merge& merge) override {
    Object document = merge.to.getRoot().getKey("/Names");
    Object added = merge.from.getRoot().getKey("/Names");
    std::map<std::string, NameEntries> added_trees;
    if (added.isDictionary())
      for (auto [kind, root] : added.getDictAsMap())
        if (root.isDictionary()) added_trees[kind] = ReadNameTree(root);
    NameEntries old_dests = DictionaryEntries(merge.from.getRoot().getKey("/Dests"));
    if (!old_dests.empty()) added_trees["/Dests"];

    for (auto& [kind, entries] : added_trees) {
      const bool dests = kind == "/Dests";
      if (entries.empty() && !(dests && !old_dests.empty())) continue;
      Tree tree{kind, ReadNameTree(Get(document, kind.c_str())), {}};
      std::set<std::string> taken = KeysOf(tree.document), theirs = KeysOf(entries);
      if (dests) {
        for (auto& entry : DictionaryEntries(merge.to.getRoot().getKey("/Dests")))
          taken.insert(entry.first);
        for (auto& entry : old_dests) theirs.insert(entry.first);
      }
      std::map<std::string, std::string>* renamed = dests                      ? &refs_.dest_strings
                                                    : kind == "/EmbeddedFiles" ? &refs_.embedded
                                                                               : nullptr;
      Renaming names(taken, theirs);
      for (auto& [key, value] : entries) {
        std::string name = names.Claim(key);
        if (name != key && renamed) (*renamed)[key] = name;
        tree.added.push_back({name, merge.copy.Want(value)});
      }
      if (dests) {
        // The dictionary's names come after the tree's: one the tree has
        // already is renamed as well.
        for (auto& entry : tree.added) taken.insert(entry.first);
        Renaming dictionary_names(taken, theirs);
        for (auto& [key, value] : old_dests) {
          std::string name = dictionary_names.Claim(key);
          refs_.dest_names["/" + key] = name;
          tree.added.push_back({name, merge.copy.Want(value)});
        }
      }
      trees_.push_back(std::move(tree));
    }
    if (refs_.Empty()) return;
    outline_ticket_ = merge.copy.Want(merge.from.getRoot().getKey("/Outlines"));
    fields_ticket_ = merge.copy.Want(Get(merge.from.getRoot().getKey("/AcroForm"), "/Fields"));
  }

  void Apply(Merge& merge) override {
    if (trees_.empty()) return;
    Object names = CatalogDictionary(merge.changes, merge.to, "/Names");
    for (auto& tree : trees_) {
      NameEntries entries = std::move(tree.document);
      for (auto& [name, ticket] : tree.added) entries.emplace_back(name, merge.copy.Copy(ticket));
      names.replaceKey(tree.kind, BuildNameTree(merge.changes, std::move(entries)));
    }
    if (refs_.Empty()) return;
    for (const Object& page : merge.page_copies) refs_.Page(page);
    Object outline = merge.copy.Copy(outline_ticket_);
    refs_.Outline(Get(outline, "/First"), 0);
    for (const Object& field : ArrayItems(merge.copy.Copy(fields_ticket_))) refs_.Field(field, 0);
  }

 private:
  struct Tree {
    std::string kind;
    NameEntries document;
    std::vector<std::pair<std::string, std::size_t>> added;  // name, ticket
  };

  std::vector<Tree> trees_;
  References refs_;
  std::size_t outline_ticket_ = 0;
  std::size_t fields_ticket_ = 0;
};

}  // namespace

std::unique_ptr<MergeStep> NameTreeStep() { return std::make_unique<NameTreeMerge>(); }

}  // namespace dosu
