// Pages: the added file's pages, copied, hang under a new /Pages node after
// the document's own. Both trees are as the walk of their bytes read them
// (page_tree.h): a tree the walk cannot read whole fails the merge, and so
// does a page of the added file that qpdf reads otherwise, so that no page is
// ever dropped from a merge.
//
// A sound document tree stays where it is, changed at its root, which gains
// the new node, and where a node's /Count or /Type is wrong. A damaged one
// (a loop, a page listed twice, an entry naming nothing, a /Parent that is
// not the node listing the entry, a root that is a page or has a parent) is
// not kept under the new revision, where a reader would meet its damage
// again: the merge builds a new root holding the document's pages as the
// walk read them, each given the new root for its parent and what it
// inherited, a page listed twice made a page of its own for each place.
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dosu/merge/merge.h"

namespace dosu {
namespace {

// The value a page without `key` has, in a file whose tree gives none.
Object Default(Object page, const char* key) {
  const std::string name(key);
  if (name == "/Resources") return Object::newDictionary();
  if (name == "/Rotate") return Object::newInteger(0);
  if (name == "/CropBox" && page.getKey("/MediaBox").isArray()) return page.getKey("/MediaBox");
  // Readers take a page without a media box for US Letter.
  return Object::parse("[0 0 612 792]");
}

std::runtime_error Unreadable(const char* whose) {
  return std::runtime_error(std::string(whose) + " page tree cannot be read whole");
}

class PageMerge final : public MergeStep {
 public:
  void Read(Merge& merge) override {
    if (merge.to_tree.failure != PageTree::Failure::kNone) throw Unreadable("the document's");
    if (merge.from_tree.failure != PageTree::Failure::kNone) throw Unreadable("the added file's");
    for (const PageTree::Page& entry : merge.from_tree.pages) {
      if (merge.raw_copy) {
        // Copied from the file's bytes: qpdf need not read the page, nor
        // hold an object for it (for a large file, a tenth of the merge's
        // memory); the copies are counted.
        merge.added_pages.emplace_back();
        continue;
      }
      Object page = merge.from.getObject(entry.object);
      // qpdf reads every page the walk found, or the merge would lose it.
      if (!page.isDictionary()) throw Unreadable("a page of the added file");
      // The copies leave their tree, so what they inherit must sit on them.
      for (std::size_t k = 0; k < kInheritedCount; ++k) {
        const char* key = kInheritedKeys[k];
        if ((entry.own & (1u << k)) || entry.inherited[k].getObj() == 0 || page.hasKey(key))
          continue;
        Object value = merge.from.getObject(entry.inherited[k]).getKey(key);
        if (!value.isNull()) page.replaceKey(key, value);
      }
      merge.added_pages.push_back(page);
      tickets_.push_back(merge.copy.Want(page));
    }
    merge.document_pages = merge.to_tree.pages.size();
    root_ = merge.to.getObject(merge.to_tree.root);
    if (!root_.isDictionary()) throw Unreadable("the document's");
  }

  void Apply(Merge& merge) override {
    Changes& changes = merge.changes;
    std::vector<Object> added;
    if (!merge.added_pages.empty()) added.push_back(AddedNode(merge));
    if (merge.to_tree.damaged) {
      Rebuild(merge, added);
      return;
    }
    Record(merge, merge.to_tree.pages, merge.to_tree.root, added);
    // Repairs in place: a node's /Type, a wrong /Count.
    for (const QPDFObjGen& node : merge.to_tree.mistyped_nodes)
      changes.Change(merge.to.getObject(node)).replaceKey("/Type", Object::newName("/Pages"));
    for (const PageTree::Count& count : merge.to_tree.wrong_counts)
      changes.Change(merge.to.getObject(count.node))
          .replaceKey("/Count", Object::newInteger(count.pages));
    if (added.empty()) return;
    Object node = added.front();
    node.replaceKey("/Parent", root_);
    // What the document's root would pass down is blocked with what the
    // page had in its own file, where it inherited nothing.
    for (Object page : merge.page_copies) {
      for (const char* key : kInheritedKeys) {
        if (!root_.hasKey(key) || page.hasKey(key)) continue;
        page.replaceKey(key, Default(page, key));
      }
    }
    std::vector<Object> root_kids = ArrayItems(root_.getKey("/Kids"));
    root_kids.push_back(node);
    changes.Change(root_).replaceKey("/Kids", Object::newArray(root_kids));
    root_.replaceKey("/Count",
                     Object::newInteger(static_cast<long long>(merge.document_pages) +
                                        static_cast<long long>(merge.added_pages.size())));
  }

 private:
  // The node of the added file's page copies.
  Object AddedNode(Merge& merge) {
    Object node = merge.changes.New(Object::parse("<< /Type /Pages >>"));
    Object kids = Object::newArray();
    if (merge.raw_copy) {
      // The copies are no objects of qpdf's: the node names them by number.
      for (std::size_t i = 0; i < merge.added_pages.size(); ++i)
        kids.appendItem(merge.to.getObject(merge.raw_copy->PageNumber(i), 0));
      merge.raw_copy->SetParent(node.getObjectID());
      node.replaceKey("/Kids", kids);
      node.replaceKey("/Count",
                      Object::newInteger(static_cast<long long>(merge.added_pages.size())));
      return node;
    }
    std::set<QPDFObjGen> placed;
    for (std::size_t ticket : tickets_) {
      Object page = merge.copy.Copy(ticket);
      // A page the added file lists twice is a page of its own in each
      // place.
      if (!placed.insert(page.getObjGen()).second) page = merge.changes.New(page.shallowCopy());
      page.removeKey("/Kids");
      page.replaceKey("/Parent", node);
      page.replaceKey("/Type", Object::newName("/Page"));
      kids.appendItem(page);
      merge.page_copies.push_back(page);
    }
    node.replaceKey("/Kids", kids);
    node.replaceKey("/Count", Object::newInteger(static_cast<long long>(tickets_.size())));
    return node;
  }

  // The document's tree as the merge leaves it: `pages` under `root`, then
  // the copies under their node.
  static void Record(Merge& merge, std::vector<PageTree::Page> pages, QPDFObjGen root,
                     const std::vector<Object>& added) {
    PageTree& after = merge.to_tree_after;
    after.root = root;
    after.pages = std::move(pages);
    const std::size_t copies = merge.raw_copy ? merge.added_pages.size() : merge.page_copies.size();
    after.pages.reserve(after.pages.size() + copies);
    for (std::size_t i = 0; i < copies; ++i) {
      PageTree::Page page;
      page.object = merge.raw_copy ? QPDFObjGen(merge.raw_copy->PageNumber(i), 0)
                                   : merge.page_copies[i].getObjGen();
      page.parent = added.front().getObjGen();
      after.pages.push_back(page);
    }
  }

  // A new root: the document's pages as the walk read them, then `added`.
  void Rebuild(Merge& merge, const std::vector<Object>& added) {
    Changes& changes = merge.changes;
    Object root = changes.New(Object::parse("<< /Type /Pages >>"));
    Object kids = Object::newArray();
    long long count = 0;
    std::vector<PageTree::Page> pages;
    for (const PageTree::Page& entry : merge.to_tree.pages) {
      Object original = merge.to.getObject(entry.object);
      if (!original.isDictionary()) throw Unreadable("a page of the document");
      Object page = entry.repeated ? changes.New(original.shallowCopy()) : changes.Change(original);
      for (std::size_t k = 0; k < kInheritedCount; ++k) {
        const char* key = kInheritedKeys[k];
        if (page.hasKey(key) || entry.inherited[k].getObj() == 0) continue;
        Object value = merge.to.getObject(entry.inherited[k]).getKey(key);
        if (!value.isNull()) page.replaceKey(key, value);
      }
      // A page's /Kids, no array, is read by some readers as a node's.
      page.removeKey("/Kids");
      page.replaceKey("/Parent", root);
      page.replaceKey("/Type", Object::newName("/Page"));
      kids.appendItem(page);
      ++count;
      PageTree::Page placed;
      placed.object = page.getObjGen();
      placed.parent = root.getObjGen();
      pages.push_back(placed);
    }
    for (Object node : added) {
      node.replaceKey("/Parent", root);
      kids.appendItem(node);
      count += Integer(node.getKey("/Count")).value_or(0);
    }
    root.replaceKey("/Kids", kids);
    root.replaceKey("/Count", Object::newInteger(count));
    changes.Change(merge.to.getRoot()).replaceKey("/Pages", root);
    Record(merge, std::move(pages), root.getObjGen(), added);
  }

  std::vector<std::size_t> tickets_;
  Object root_;
};

}  // namespace

std::unique_ptr<MergeStep> PageStep() { return std::make_unique<PageMerge>(); }

}  // namespace dosu
