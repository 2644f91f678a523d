// Pages: the added file's pages, copied, hang under a new /Pages node after
// the document's own, which stay where they are. The document's page tree
// changes only where it is damaged (a root that is mistyped or has a
// parent, entries that name neither a page nor a node, a wrong /Count) and
// at its root, which gains the new node.
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "dosu/merge.h"

namespace dosu {
namespace {

// The attributes a page inherits from the nodes above it.
constexpr const char* kInherited[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

// What the page tree needs where it is damaged.
struct NodeRepair {
  Object node;
  std::optional<std::vector<Object>> kids;  // the entries that are pages or nodes
  std::optional<long long> count;           // the pages below it
};

class TreeWalk {
 public:
  // The pages below `node`, as qpdf reads the tree: an entry with /Kids is
  // a node, any other dictionary a page. Entries that `is_page` (where set)
  // tells for pages are not read.
  long long Pages(Object node, int depth, const std::function<bool(Object)>& is_page) {
    if (depth > 256 || (node.isIndirect() && !visited_.insert(node.getObjGen()).second)) return 0;
    std::vector<Object> kept;
    bool dropped = false;
    long long count = 0;
    for (Object kid : ArrayItems(node.getKey("/Kids"))) {
      if (is_page && is_page(kid)) {
        ++count;
        kept.push_back(kid);
        continue;
      }
      // Neither a page nor a node that can hold one: a missing object, or
      // a node whose /Kids is no array.
      if (!kid.isDictionary() || (kid.hasKey("/Kids") && !kid.getKey("/Kids").isArray())) {
        dropped = true;
        continue;
      }
      count += kid.hasKey("/Kids") ? Pages(kid, depth + 1, is_page) : 1;
      kept.push_back(kid);
    }
    NodeRepair repair{node, std::nullopt, std::nullopt};
    if (dropped) repair.kids = std::move(kept);
    if (Integer(node.getKey("/Count")) != count) repair.count = count;
    if (repair.kids || repair.count) repairs_.push_back(std::move(repair));
    return count;
  }

  std::vector<NodeRepair>& repairs() { return repairs_; }

 private:
  std::set<QPDFObjGen> visited_;
  std::vector<NodeRepair> repairs_;
};

class PageMerge final : public MergeStep {
 public:
  void Read(Merge& merge) override {
    // The page lists qpdf keeps were made when the files were opened;
    // reading all their objects since may have rebuilt damaged
    // cross-reference data, and with it what the page trees' entries name.
    // For an update the document's list is not made: it reads every page.
    merge.from.updateAllPagesCache();
    if (!merge.is_page) merge.to.updateAllPagesCache();
    // The copies leave their tree, so what they inherit must sit on them.
    QPDFPageDocumentHelper from_pages(merge.from);
    from_pages.pushInheritedAttributesToPage();
    for (auto& page : from_pages.getAllPages()) {
      Object object = page.getObjectHandle();
      // qpdf lists an entry that names no page (a missing object) as one.
      if (!object.isDictionary()) continue;
      merge.added_pages.push_back(object);
      tickets_.push_back(merge.copy.Want(object));
    }
    root_ = merge.to.getRoot().getKey("/Pages");
    merge.document_pages = static_cast<std::size_t>(walk_.Pages(root_, 0, merge.is_page));
  }

  void Apply(Merge& merge) override {
    Changes& changes = merge.changes;
    // qpdf reads a tree whose root is mistyped or has a parent; written as
    // they are, these make a damaged file.
    if (!root_.getKey("/Type").isNameAndEquals("/Pages"))
      changes.Change(root_).replaceKey("/Type", Object::newName("/Pages"));
    if (root_.hasKey("/Parent")) changes.Change(root_).removeKey("/Parent");
    for (auto& repair : walk_.repairs()) {
      changes.Change(repair.node);
      if (repair.kids) repair.node.replaceKey("/Kids", Object::newArray(*repair.kids));
      if (repair.count) repair.node.replaceKey("/Count", Object::newInteger(*repair.count));
    }
    if (merge.added_pages.empty()) return;

    Object node = changes.New(Object::parse("<< /Type /Pages >>"));
    Object kids = Object::newArray();
    for (std::size_t ticket : tickets_) {
      Object page = merge.copy.Copy(ticket);
      page.replaceKey("/Parent", node);
      // What the document's root would pass down is blocked with what the
      // page had in its own file, where it inherited nothing.
      for (const char* key : kInherited) {
        if (!root_.hasKey(key) || page.hasKey(key)) continue;
        page.replaceKey(key, Default(page, key));
      }
      kids.appendItem(page);
      merge.page_copies.push_back(page);
    }
    node.replaceKey("/Kids", kids);
    node.replaceKey("/Count", Object::newInteger(static_cast<long long>(tickets_.size())));
    node.replaceKey("/Parent", root_);

    std::vector<Object> root_kids = ArrayItems(root_.getKey("/Kids"));
    root_kids.push_back(node);
    changes.Change(root_).replaceKey("/Kids", Object::newArray(root_kids));
    root_.replaceKey("/Count", Object::newInteger(
                                   static_cast<long long>(merge.document_pages + tickets_.size())));
    if (!merge.is_page) merge.to.updateAllPagesCache();
  }

 private:
  // The value a page without `key` has, in a file whose tree gives none.
  static Object Default(Object page, const char* key) {
    std::string name(key);
    if (name == "/Resources") return Object::newDictionary();
    if (name == "/Rotate") return Object::newInteger(0);
    if (name == "/CropBox" && page.getKey("/MediaBox").isArray()) return page.getKey("/MediaBox");
    // Readers take a page without a media box for US Letter.
    return Object::parse("[0 0 612 792]");
  }

  std::vector<std::size_t> tickets_;
  Object root_;
  TreeWalk walk_;
};

}  // namespace

std::unique_ptr<MergeStep> PageStep() { return std::make_unique<PageMerge>(); }

}  // namespace dosu
