#include "dosu/open/page_tree.h"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>

namespace dosu {
namespace {

QPDFObjGen ObjGen(const RawValue& reference) {
  return QPDFObjGen(static_cast<int>(reference.integer), reference.generation);
}

// A set of object numbers: a bit each for those up to a few times the
// file's count of objects, a tree for any far above.
class NumberSet {
 public:
  explicit NumberSet(std::size_t objects) : reach_(std::max<std::size_t>(4096, 4 * objects)) {}
  // Whether `number` was not in the set before.
  bool Insert(int number) {
    const auto at = static_cast<std::size_t>(number);
    if (at >= reach_) return far_.insert(number).second;
    if (at >= bits_.size()) bits_.resize(std::min(reach_, std::max(at + 1, 2 * bits_.size())));
    if (bits_[at]) return false;
    bits_[at] = true;
    return true;
  }

 private:
  std::size_t reach_;
  std::vector<bool> bits_;
  std::set<int> far_;
};

class Walk {
 public:
  Walk(RawObjects& raw, PageTree& tree, const KnownPage& known, bool keep_pages,
       const SeenPage& seen)
      : raw_(raw),
        tree_(tree),
        known_(known),
        keep_pages_(keep_pages),
        seen_(seen),
        pages_(raw.xref().size()) {}

  void Run(const RawValue* pages) {
    if (!pages || pages->kind != RawValue::kReference) return Fail(PageTree::Failure::kNoRoot);
    const QPDFObjGen root = ObjGen(*pages);
    auto object = Read(root);
    if (!object) return;
    if (!object->is_dictionary || object->stream) return Fail(PageTree::Failure::kNoRoot);
    tree_.root = root;
    if (object->Has("/Parent")) Damage("the root has a /Parent");
    if (!HasKidsArray(*object)) {
      // One page and no node, which qpdf and poppler read as one page.
      tree_.root_is_page = true;
      Damage("the root is a page");
      PageTree::Page page;
      page.object = root;
      page.own = Own(*object);
      return Add(std::move(page));
    }
    // The pages' list made once as long as the root says, where its /Count
    // is believable: no longer than the file has objects, nor than a
    // million pages (a larger list grows as the pages are met).
    constexpr long long kMostReserved = 1 << 20;
    if (auto count = object->Integer("/Count"); count && *count > 0)
      tree_.pages.reserve(static_cast<std::size_t>(
          std::min({*count, static_cast<long long>(raw_.xref().size()), kMostReserved})));
    Enter(root, *object, nullptr);
    while (!stack_.empty() && tree_.failure == PageTree::Failure::kNone) Step();
  }

 private:
  struct Kid {
    bool reference = false;
    bool dictionary = false;  // a direct dictionary
    QPDFObjGen object;
  };
  struct Frame {
    QPDFObjGen node;
    std::vector<Kid> kids;
    std::size_t next = 0;
    std::size_t pages_before = 0;
    std::optional<long long> count;
    std::array<QPDFObjGen, kInheritedCount> inherited{};
  };

  void Fail(PageTree::Failure failure) {
    if (tree_.failure == PageTree::Failure::kNone) tree_.failure = failure;
  }

  void Damage(const std::string& what) {
    if (!tree_.damaged) tree_.damage = what;
    tree_.damaged = true;
  }

  static unsigned Own(const RawObjects::Object& object) {
    unsigned own = 0;
    for (std::size_t k = 0; k < kInheritedCount; ++k)
      if (object.Has(kInheritedKeys[k])) own |= 1u << k;
    return own;
  }

  static bool HasKidsArray(const RawObjects::Object& object) {
    const std::string_view kids = object.EntryText("/Kids");
    return !kids.empty() && kids.front() == '[';
  }

  // The object a kid names, or nothing: passed over where it is missing
  // (as readers take it for null), a failure where it exists but cannot be
  // read.
  std::optional<RawObjects::Object> Read(QPDFObjGen og) {
    auto object = raw_.Get(og.getObj());
    if (object && object->generation == og.getGen()) {
      if (object->dictionary.repeated()) {
        Fail(PageTree::Failure::kUnreadable);
        return std::nullopt;
      }
      return object;
    }
    if (raw_.InUse(og.getObj()) && !object) {
      Fail(PageTree::Failure::kUnreadable);
    } else {
      Damage("an entry names a missing object");
    }
    return std::nullopt;
  }

  // A /Kids of references alone, read from its tokens; false where it
  // holds anything else, which the parse reads.
  static bool ReferencesOnly(std::string_view text, std::vector<Kid>& kids) {
    RawLexer lexer(text);
    if (lexer.Next().kind != RawToken::kArrayOpen) return false;
    for (;;) {
      const RawToken token = lexer.Next();
      if (token.kind == RawToken::kArrayClose) return lexer.Next().kind == RawToken::kEnd;
      if (kids.size() >= kMaxRawValues || token.kind != RawToken::kInteger ||
          lexer.Peek(0).kind != RawToken::kInteger || !lexer.IsKeyword(lexer.Peek(1), "R"))
        return false;
      const auto number = RawLexer::Integer(lexer.Text(token));
      const auto generation = RawLexer::Integer(lexer.Text(lexer.Next()));
      lexer.Next();
      if (!number || !generation || *number <= 0 || *number > INT_MAX || *generation < 0 ||
          *generation > INT_MAX)
        return false;
      Kid kid;
      kid.reference = true;
      kid.object = QPDFObjGen(static_cast<int>(*number), static_cast<int>(*generation));
      kids.push_back(kid);
    }
  }

  void Enter(QPDFObjGen node, const RawObjects::Object& object, const Frame* parent) {
    if (stack_.size() + 1 > kMaxTreeDepth) return Fail(PageTree::Failure::kTooDeep);
    Frame frame;
    frame.node = node;
    if (object.crypt || !ReferencesOnly(object.EntryText("/Kids"), frame.kids)) {
      frame.kids.clear();
      auto kids = object.Entry("/Kids");
      if (!kids || kids->kind != RawValue::kArray) return Fail(PageTree::Failure::kUnreadable);
      frame.kids.reserve(kids->items.size());
      for (const RawValue& item : kids->items) {
        Kid kid;
        kid.reference = item.kind == RawValue::kReference && item.integer <= INT_MAX;
        kid.dictionary = item.kind == RawValue::kDictionary;
        if (kid.reference) kid.object = ObjGen(item);
        frame.kids.push_back(kid);
      }
    }
    frame.pages_before = tree_.pages.size();
    frame.count = object.Integer("/Count");
    for (std::size_t k = 0; k < kInheritedCount; ++k) {
      if (object.Has(kInheritedKeys[k])) {
        frame.inherited[k] = node;
      } else if (parent) {
        frame.inherited[k] = parent->inherited[k];
      }
    }
    if (!object.IsName("/Type", "/Pages")) tree_.mistyped_nodes.push_back(node);
    if (parent && object.Reference("/Parent") != parent->node)
      Damage("a node's /Parent is not the node listing it");
    if (!nodes_.insert(node).second) Damage("a node is listed twice");
    tree_.nodes.push_back(node);
    on_path_.insert(node);
    stack_.push_back(std::move(frame));
  }

  void Leave() {
    Frame& frame = stack_.back();
    const long long pages = static_cast<long long>(tree_.pages.size() - frame.pages_before);
    if (frame.count != pages) tree_.wrong_counts.push_back({frame.node, pages});
    on_path_.erase(frame.node);
    stack_.pop_back();
  }

  void Step() {
    Frame& frame = stack_.back();
    if (frame.next >= frame.kids.size()) return Leave();
    const Kid kid = frame.kids[frame.next++];
    if (++entries_ > kMaxTreeEntries) return Fail(PageTree::Failure::kTooLarge);
    if (!kid.reference) {
      // A direct page or node: readers differ on it (qpdf makes it an
      // object of its own).
      if (kid.dictionary) return Fail(PageTree::Failure::kUnreadable);
      return Damage("an entry is no reference");
    }
    const QPDFObjGen og = kid.object;
    if (known_) {
      if (auto own = known_(og, frame.node, tree_.pages.size())) {
        PageTree::Page page;
        page.object = og;
        page.parent = frame.node;
        page.inherited = frame.inherited;
        page.own = *own;
        if (!pages_.Insert(og.getObj())) {
          page.repeated = true;
          Damage("a page is listed twice");
        }
        return Add(std::move(page));
      }
    }
    auto object = Read(og);
    if (!object) return;
    if (object->stream || !object->is_dictionary) return Damage("an entry names no dictionary");
    const bool kids = object->Has("/Kids");
    if (kids && HasKidsArray(*object)) {
      if (on_path_.count(og)) return Damage("the tree loops");
      // (Enter may move the stack, and `frame` with it.)
      const Frame parent = Frame{frame.node, {}, 0, 0, std::nullopt, frame.inherited};
      return Enter(og, *object, &parent);
    }
    PageTree::Page page;
    page.object = og;
    page.parent = frame.node;
    page.inherited = frame.inherited;
    page.own = Own(*object);
    if (object->Reference("/Parent") != frame.node)
      Damage("a page's /Parent is not the node listing it");
    if (!object->IsName("/Type", "/Page")) Damage("a page's /Type is not /Page");
    // poppler reads it as a page, qpdf as a node of no pages.
    if (kids) Damage("a page has /Kids");
    if (!pages_.Insert(og.getObj())) {
      page.repeated = true;
      Damage("a page is listed twice");
    }
    if (keep_pages_) page.read = std::make_shared<const RawObjects::Object>(std::move(*object));
    Add(std::move(page));
  }

  void Add(PageTree::Page page) {
    tree_.pages.push_back(std::move(page));
    if (seen_) seen_(tree_.pages.back(), tree_.pages.size() - 1);
  }

  RawObjects& raw_;
  PageTree& tree_;
  const KnownPage& known_;
  const bool keep_pages_;
  const SeenPage& seen_;
  std::vector<Frame> stack_;
  std::set<QPDFObjGen> on_path_, nodes_;
  // (A file gives each number one generation: a page is known by its number.)
  NumberSet pages_;
  std::size_t entries_ = 0;
};

}  // namespace

PageTree WalkPageTree(RawObjects& raw, const RawValue* pages, const KnownPage& known,
                      bool keep_pages, const SeenPage& seen) {
  PageTree tree;
  Walk(raw, tree, known, keep_pages, seen).Run(pages);
  return tree;
}

std::optional<RawValue> PagesEntry(RawObjects& raw) {
  const RawValue* root = raw.trailer().Get("/Root");
  if (!root || root->kind != RawValue::kReference || root->integer > INT_MAX) return std::nullopt;
  auto catalog = raw.Get(static_cast<int>(root->integer));
  if (!catalog || !catalog->is_dictionary) return std::nullopt;
  return catalog->Entry("/Pages");
}

}  // namespace dosu
