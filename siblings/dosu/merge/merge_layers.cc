// Optional content: the added file's groups join /OCProperties /OCGs, and
// every configuration learns the other file's groups so that each group
// keeps the visibility its own file's default configuration gave it. In
// the document's default configuration the added file's groups go into
// /ON or /OFF where their state differs from its /BaseState; their
// /Order, /RBGroups, /Locked and /AS follow the document's own. The
// alternate configurations of both files are kept, each extended in the
// same way with the other file's groups at their default states.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dosu/merge/merge.h"

namespace dosu {
namespace {

// A file's groups and their default visibility.
struct Groups {
  std::vector<Object> all;
  std::vector<bool> on;
  Object defaults;  // the default configuration
};

std::set<QPDFObjGen> Set(const std::vector<Object>& objects) {
  std::set<QPDFObjGen> set;
  for (const Object& object : objects)
    if (object.isIndirect()) set.insert(object.getObjGen());
  return set;
}

Groups GroupsOf(const Object& properties) {
  Groups groups;
  groups.defaults = Get(properties, "/D");
  // The default configuration's base state is /ON unless it says /OFF
  // (/Unchanged has no meaning there and reads as /ON).
  const bool base = !IsName(Get(groups.defaults, "/BaseState"), "/OFF");
  const std::set<QPDFObjGen> on = Set(ArrayItems(Get(groups.defaults, "/ON")));
  const std::set<QPDFObjGen> off = Set(ArrayItems(Get(groups.defaults, "/OFF")));
  for (Object group : ArrayItems(Get(properties, "/OCGs"))) {
    if (!group.isDictionary()) continue;
    bool state = base;
    if (group.isIndirect() && on.count(group.getObjGen())) state = true;
    if (group.isIndirect() && off.count(group.getObjGen())) state = false;
    groups.all.push_back(group);
    groups.on.push_back(state);
  }
  return groups;
}

std::vector<Object> Joined(const Object& a, const std::vector<Object>& b) {
  std::vector<Object> joined = ArrayItems(a);
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// `config` (a dictionary that may be changed) extended with `other`'s
// groups at their default states, and their default configuration's
// presentation: `order` for its /Order where `config` has one.
void Extend(Object config, const Groups& other, const std::vector<Object>& order) {
  std::optional<bool> base = true;
  if (IsName(config.getKey("/BaseState"), "/OFF")) base = false;
  if (IsName(config.getKey("/BaseState"), "/Unchanged")) base = std::nullopt;
  std::vector<Object> on, off;
  for (std::size_t i = 0; i < other.all.size(); ++i) {
    if (base == other.on[i]) continue;
    (other.on[i] ? on : off).push_back(other.all[i]);
  }
  if (!on.empty()) config.replaceKey("/ON", Object::newArray(Joined(config.getKey("/ON"), on)));
  if (!off.empty()) config.replaceKey("/OFF", Object::newArray(Joined(config.getKey("/OFF"), off)));
  if (config.getKey("/Order").isArray() && !order.empty())
    config.replaceKey("/Order", Object::newArray(Joined(config.getKey("/Order"), order)));
  for (const char* key : {"/RBGroups", "/Locked", "/AS"}) {
    std::vector<Object> theirs = ArrayItems(Get(other.defaults, key));
    if (!theirs.empty())
      config.replaceKey(key, Object::newArray(Joined(config.getKey(key), theirs)));
  }
}

// How a file's groups are listed in a configuration of the other file: by
// its own default /Order, or else one by one.
std::vector<Object> OrderOf(const Groups& groups) {
  std::vector<Object> order = ArrayItems(Get(groups.defaults, "/Order"));
  return order.empty() ? groups.all : order;
}

class LayerMerge final : public MergeStep {
 public:
  void Read(Merge& merge) override {
    Object theirs = merge.from.getRoot().getKey("/OCProperties");
    if (!theirs.isDictionary() || ArrayItems(theirs.getKey("/OCGs")).empty()) return;
    ticket_ = merge.copy.Want(theirs);
    wanted_ = true;
    ours_ = merge.to.getRoot().getKey("/OCProperties");
    if (ours_.isDictionary()) our_groups_ = GroupsOf(ours_);
  }

  void Apply(Merge& merge) override {
    if (!wanted_) return;
    Changes& changes = merge.changes;
    Object theirs = merge.copy.Copy(ticket_);
    if (!ours_.isDictionary() || our_groups_.all.empty()) {
      // The document's groups, if any, stay as listed before.
      if (ours_.isDictionary()) {
        Object properties = CatalogDictionary(changes, merge.to, "/OCProperties");
        for (const auto& key : theirs.getKeys()) properties.replaceKey(key, theirs.getKey(key));
        return;
      }
      changes.Change(merge.to.getRoot()).replaceKey("/OCProperties", theirs);
      return;
    }
    Groups their_groups = GroupsOf(theirs);
    Object properties = CatalogDictionary(changes, merge.to, "/OCProperties");
    properties.replaceKey("/OCGs",
                          Object::newArray(Joined(properties.getKey("/OCGs"), their_groups.all)));
    Object defaults = SubDictionary(changes, properties, "/D");
    Extend(defaults, their_groups, OrderOf(their_groups));
    if (!defaults.getKey("/Order").isArray()) {
      // Without an /Order of its own the document's groups showed as a
      // list; they stay listed, before the added file's.
      if (Get(their_groups.defaults, "/Order").isArray())
        defaults.replaceKey("/Order", Object::newArray(Joined(Object::newArray(our_groups_.all),
                                                              OrderOf(their_groups))));
    }
    std::vector<Object> configs;
    for (Object config : ArrayItems(properties.getKey("/Configs"))) {
      if (!config.isDictionary()) continue;
      // A configuration is mostly a direct dictionary; changed as a copy.
      Object copy = config.isIndirect() ? changes.Change(config) : config.shallowCopy();
      Extend(copy, their_groups, OrderOf(their_groups));
      configs.push_back(copy);
    }
    for (Object config : ArrayItems(theirs.getKey("/Configs"))) {
      if (!config.isDictionary()) continue;
      Extend(config, our_groups_, OrderOf(our_groups_));
      configs.push_back(config);
    }
    if (!configs.empty()) properties.replaceKey("/Configs", Object::newArray(configs));
  }

 private:
  bool wanted_ = false;
  std::size_t ticket_ = 0;
  Object ours_;
  Groups our_groups_;
};

}  // namespace

std::unique_ptr<MergeStep> LayerStep() { return std::make_unique<LayerMerge>(); }

}  // namespace dosu
