// Outline: the added file's top-level items follow the document's, in
// order, each with its children, state, colour and style as it was, and
// its destination on the copy of its page. Where the document has no
// outline the added file's becomes its outline. The document's outline
// changes at its root (/Last, /Count) and at its last top-level item
// (/Next).
#include <memory>
#include <set>
#include <vector>

#include "dosu/merge/merge.h"

namespace dosu {
namespace {

constexpr int kMaxDepth = 256;

// The items of a chain from `first` on, by /Next, each once: a damaged
// outline may loop.
std::vector<Object> Chain(const Object& first, std::set<QPDFObjGen>& visited) {
  std::vector<Object> items;
  for (Object item = first; item.isDictionary(); item = item.getKey("/Next")) {
    if (item.isIndirect() && !visited.insert(item.getObjGen()).second) break;
    items.push_back(item);
  }
  return items;
}

// The items shown, at all levels, below an outline node whose children are
// `items`: every item, and below it those of an open item (positive
// /Count).
long long Visible(const std::vector<Object>& items, std::set<QPDFObjGen>& visited, int depth) {
  long long count = 0;
  for (Object item : items) {
    ++count;
    if (depth < kMaxDepth && Integer(item.getKey("/Count")).value_or(0) > 0)
      count += Visible(Chain(item.getKey("/First"), visited), visited, depth + 1);
  }
  return count;
}

class OutlineMerge final : public MergeStep {
 public:
  void Read(Merge& merge) override {
    Object added = merge.from.getRoot().getKey("/Outlines");
    if (!added.isDictionary()) return;
    std::set<QPDFObjGen> visited;
    std::vector<Object> items = Chain(added.getKey("/First"), visited);
    if (items.empty()) return;
    added_visible_ = Visible(items, visited, 0);
    for (const Object& item : items) tickets_.push_back(merge.copy.Want(item));
    added_root_ = merge.copy.Want(added);

    root_ = merge.to.getRoot().getKey("/Outlines");
    if (!root_.isDictionary()) return;
    std::set<QPDFObjGen> ours;
    our_items_ = Chain(root_.getKey("/First"), ours);
    visible_ = Visible(our_items_, ours, 0);
  }

  void Apply(Merge& merge) override {
    if (tickets_.empty()) return;
    std::vector<Object> items;
    for (std::size_t ticket : tickets_) items.push_back(merge.copy.Copy(ticket));
    // The chain read ends where a damaged one looped or broke.
    items.back().removeKey("/Next");
    items.front().removeKey("/Prev");

    Changes& changes = merge.changes;
    if (!root_.isDictionary()) {
      Object root = merge.copy.Copy(added_root_);
      root.replaceKey("/First", items.front());
      root.replaceKey("/Last", items.back());
      root.replaceKey("/Count", Object::newInteger(added_visible_));
      if (!root.isIndirect()) root = changes.New(root);
      changes.Change(merge.to.getRoot()).replaceKey("/Outlines", root);
      return;
    }
    Object root = root_.isIndirect() ? changes.Change(root_)
                                     : changes.Change(merge.to.getRoot()).getKey("/Outlines");
    for (Object item : items) item.replaceKey("/Parent", root);
    if (!our_items_.empty()) {
      Object last = our_items_.back();
      // An item is an object of its own, or else held by the item before
      // it, or by the root: the nearest of these that is kept is changed.
      for (auto item = our_items_.rbegin(); item != our_items_.rend(); ++item)
        if (item->isIndirect()) {
          changes.Change(*item);
          break;
        }
      last.replaceKey("/Next", items.front());
      items.front().replaceKey("/Prev", last);
    } else {
      root.replaceKey("/First", items.front());
    }
    root.replaceKey("/Last", items.back());
    root.replaceKey("/Count", Object::newInteger(visible_ + added_visible_));
  }

 private:
  std::vector<std::size_t> tickets_;
  std::size_t added_root_ = 0;
  long long added_visible_ = 0;
  Object root_;
  std::vector<Object> our_items_;
  long long visible_ = 0;
};

}  // namespace

std::unique_ptr<MergeStep> OutlineStep() { return std::make_unique<OutlineMerge>(); }

}  // namespace dosu
