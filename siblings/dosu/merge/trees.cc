/*
 * Flattens a PDF name or number tree into a list of entries, and builds a balanced tree from such
 * a list. One template serves both kinds of tree, with KeyKind supplying the leaf's key and the
 * conversion of keys. Reading walks depth first and drops what it cannot use; building sorts the
 * entries, cuts them into leaves and adds levels of parents until one root can hold them.
 */
#include "dosu/merge/trees.h"

#include <algorithm>
#include <set>

namespace dosu {
namespace {

// What differs between the two trees: the entry that holds a leaf's pairs, and how a key is read
// and made. Read leaves *key alone when the object has the wrong type.
template <typename Key>
struct KeyKind;

template <>
struct KeyKind<std::string> {
  static constexpr const char* kLeaf = "/Names";
  static bool Read(Object object, std::string* key) {
    if (!object.isString()) return false;
    *key = object.getStringValue();
    return true;
  }
  static Object Make(const std::string& key) { return Object::newString(key); }
};

template <>
struct KeyKind<long long> {
  static constexpr const char* kLeaf = "/Nums";
  static bool Read(Object object, long long* key) {
    if (!object.isInteger()) return false;
    *key = object.getIntValue();
    return true;
  }
  static Object Make(long long key) { return Object::newInteger(key); }
};

// Deeper than any tree a writer makes, shallow enough for the stack.
constexpr int kMaxDepth = 64;
// Entries of a leaf, and kids of a node, in a tree built here.
constexpr std::size_t kFanOut = 64;

// Good for one Read, which moves the entries out and leaves the visited nodes and keys behind.
template <typename Key>
class TreeReader {
 public:
  std::vector<std::pair<Key, Object>> Read(Object root) {
    Walk(root, 0);
    return std::move(entries_);
  }

 private:
  void Walk(Object node, int depth) {
    if (!node.isDictionary() || depth > kMaxDepth) return;
    // Stops a kid that points back to an ancestor; direct nodes have no number to remember and are
    // bounded by the depth alone.
    if (node.isIndirect() && !visited_.insert(node.getObjGen()).second) return;
    Object leaf = node.getKey(KeyKind<Key>::kLeaf);
    if (leaf.isArray()) {
      int n = leaf.getArrayNItems();
      // Items come as key, value, key, value; a last key without a value is passed over.
      for (int i = 0; i + 1 < n; i += 2) {
        Key key;
        if (!KeyKind<Key>::Read(leaf.getArrayItem(i), &key)) continue;
        Object value = leaf.getArrayItem(i + 1);
        // The null test comes first, so that a null value does not claim its key and hide a later
        // entry with a real one.
        if (value.isNull() || !keys_.insert(key).second) continue;
        entries_.emplace_back(key, value);
      }
    }
    for (const Object& kid : ArrayItems(node.getKey("/Kids"))) Walk(kid, depth + 1);
  }

  std::set<QPDFObjGen> visited_;
  std::set<Key> keys_;
  std::vector<std::pair<Key, Object>> entries_;
};

template <typename Key>
Object Limits(const Key& first, const Key& last) {
  return Object::newArray({KeyKind<Key>::Make(first), KeyKind<Key>::Make(last)});
}

template <typename Key>
Object Build(Changes& changes, std::vector<std::pair<Key, Object>> entries) {
  // The sort must be stable: unique keeps the first of each run of equal keys, and that has to be
  // the one that came first in the list.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
  auto leaf_of = [&](std::size_t begin, std::size_t end) {
    Object items = Object::newArray();
    for (std::size_t i = begin; i < end; ++i) {
      items.appendItem(KeyKind<Key>::Make(entries[i].first));
      items.appendItem(entries[i].second);
    }
    Object leaf = Object::newDictionary();
    leaf.replaceKey(KeyKind<Key>::kLeaf, items);
    return leaf;
  };
  // Up to 64 entries, or none, make a single leaf that is itself the root, without /Limits.
  if (entries.size() <= kFanOut) return changes.New(leaf_of(0, entries.size()));

  struct Node {
    Object object;
    Key first, last;
  };
  std::vector<Node> level;
  for (std::size_t begin = 0; begin < entries.size(); begin += kFanOut) {
    std::size_t end = std::min(entries.size(), begin + kFanOut);
    Object leaf = leaf_of(begin, end);
    leaf.replaceKey("/Limits", Limits(entries[begin].first, entries[end - 1].first));
    level.push_back({changes.New(leaf), entries[begin].first, entries[end - 1].first});
  }
  // Each round divides the nodes by 64, rounding up. 4096 entries make 64 leaves, which go
  // straight under the root; 4097 make 65 leaves, hence two parents, of 64 leaves and of 1, under
  // the root.
  while (level.size() > kFanOut) {
    std::vector<Node> parents;
    for (std::size_t begin = 0; begin < level.size(); begin += kFanOut) {
      std::size_t end = std::min(level.size(), begin + kFanOut);
      Object kids = Object::newArray();
      for (std::size_t i = begin; i < end; ++i) kids.appendItem(level[i].object);
      Object node = Object::newDictionary();
      node.replaceKey("/Kids", kids);
      // The nodes are in key order, so the first kid's lowest key and the last kid's highest bound
      // the whole subtree.
      node.replaceKey("/Limits", Limits(level[begin].first, level[end - 1].last));
      parents.push_back({changes.New(node), level[begin].first, level[end - 1].last});
    }
    level = std::move(parents);
  }
  Object kids = Object::newArray();
  for (auto& node : level) kids.appendItem(node.object);
  Object root = Object::newDictionary();
  root.replaceKey("/Kids", kids);
  return changes.New(root);
}

}  // namespace

NameEntries ReadNameTree(const Object& root) { return TreeReader<std::string>().Read(root); }
NumberEntries ReadNumberTree(const Object& root) { return TreeReader<long long>().Read(root); }

Object BuildNameTree(Changes& changes, NameEntries entries) {
  return Build(changes, std::move(entries));
}
Object BuildNumberTree(Changes& changes, NumberEntries entries) {
  return Build(changes, std::move(entries));
}

}  // namespace dosu
