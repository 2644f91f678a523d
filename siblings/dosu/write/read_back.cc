#include "dosu/write/read_back.h"

#include <climits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace dosu {
namespace {

// The most stream data compared at once; larger streams are compared in
// pieces where no decryption needs them whole.
constexpr std::size_t kPiece = std::size_t{64} * 1024;
constexpr std::size_t kMostDecrypted = std::size_t{256} << 20;

RawValue Parsed(const char* text) {
  RawLexer lexer(text);
  return *ParseRawValue(lexer);
}

class Check {
 public:
  Check(RawObjects& merged, const ReadBackInput& input) : merged_(merged), input_(input) {
    std::size_t pages = 0;
    for (const ReadBackInput::Source& source : input.sources) pages += source.tree->pages.size();
    expected_.reserve(pages);
    for (std::size_t s = 0; s < input.sources.size(); ++s)
      for (const PageTree::Page& page : input.sources[s].tree->pages)
        expected_.push_back({s, &page});
  }

  const std::string& why() const { return why_; }

  bool Run() {
    auto pages = PagesEntry(merged_);
    if (!pages) return Fail("no page tree");
    KnownPage known;
    if (input_.base_size > 0 && input_.base_source < input_.sources.size() &&
        !input_.sources[input_.base_source].tree->damaged)
      // A page of the base where the merge puts it, its bytes and its place
      // in the base's tree unchanged, is taken as the base's walk read it.
      known = [this](QPDFObjGen kid, QPDFObjGen node,
                     std::size_t index) -> std::optional<unsigned> {
        if (index >= expected_.size() || expected_[index].source != input_.base_source)
          return std::nullopt;
        const PageTree::Page& page = *expected_[index].page;
        if (page.object != kid || page.parent != node || !Unchanged(kid.getObj()))
          return std::nullopt;
        return page.own;
      };
    // Each page compared as the walk lists it, and what was read of it
    // dropped then: a large file's pages are never held all at once. What
    // the tree's shape says is told before a page that differs.
    std::size_t differs = SIZE_MAX;
    std::string detail;
    const SeenPage seen = [&](PageTree::Page& page, std::size_t i) {
      if (differs == SIZE_MAX && i < expected_.size() && !SamePage(expected_[i], page)) {
        differs = i;
        detail = std::move(why_);
        why_.clear();
      }
      page.read.reset();
    };
    tree_ = WalkPageTree(merged_, &*pages, known, true, seen);
    if (tree_.failure != PageTree::Failure::kNone) return Fail("the page tree cannot be read");
    if (tree_.damaged) return Fail("the page tree is damaged: " + tree_.damage);
    if (!tree_.wrong_counts.empty()) return Fail("a /Count is wrong");
    if (!tree_.mistyped_nodes.empty()) return Fail("a node's /Type is wrong");
    if (tree_.pages.size() != expected_.size())
      return Fail(std::to_string(tree_.pages.size()) + " pages, not " +
                  std::to_string(expected_.size()));
    if (differs != SIZE_MAX)
      return Fail("page " + std::to_string(differs + 1) + " is not the page merged there" +
                  (detail.empty() ? "" : ": " + detail));
    return true;
  }

 private:
  struct Expected {
    std::size_t source;
    const PageTree::Page* page;
  };
  using Object = RawObjects::Object;
  static constexpr std::size_t kMerged = SIZE_MAX;

  RawObjects& Raw(std::size_t source) const { return *input_.sources[source].raw; }

  bool Fail(const std::string& what) {
    if (!failing_) {
      why_ = what;
      failing_ = true;
    } else if (!why_.empty() && what.find(why_) != std::string::npos) {
      why_ = what;
    }
    return false;
  }
  // A detail of what differs, kept for the page's message.
  bool Differ(const char* what) {
    if (why_.empty()) why_ = what;
    return false;
  }

  // Whether the merged file places `number` where the base does, in the
  // base's own bytes, which it begins with.
  bool Unchanged(int number) {
    if (input_.base_size <= 0 || input_.base_source >= input_.sources.size()) return false;
    RawObjects& base = Raw(input_.base_source);
    const RawEntry* merged = merged_.xref().Find(number);
    const RawEntry* document = base.xref().Find(number);
    if (!merged || !document || !(*merged == *document)) return false;
    const RawEntry& entry = *merged;
    if (entry.type == RawEntry::kAt) return merged_.header() + entry.where < input_.base_size;
    if (entry.type == RawEntry::kInStream && entry.where <= INT_MAX)
      return Unchanged(static_cast<int>(entry.where)) &&
             base.xref().Find(static_cast<int>(entry.where))->type == RawEntry::kAt;
    return false;
  }

  // Objects read once: nodes are met by every page below them.
  std::shared_ptr<const Object> Read(RawObjects& raw, QPDFObjGen og, bool keep) {
    const auto key = std::make_pair(&raw, og);
    if (keep) {
      auto kept = kept_.find(key);
      if (kept != kept_.end()) return kept->second;
    }
    auto object = raw.Get(og.getObj());
    std::shared_ptr<const Object> read;
    if (object && object->generation == og.getGen())
      read = std::make_shared<const Object>(std::move(*object));
    if (keep) kept_.emplace(key, read);
    return read;
  }

  // The bytes of inherited attribute k's value a page has, or its nearest
  // node; none where neither has it.
  std::string_view EffectiveText(RawObjects& raw, const Object& page, const PageTree::Page& entry,
                                 std::size_t k) {
    const std::string_view own = page.EntryText(kInheritedKeys[k]);
    if (!own.empty() || entry.inherited[k].getObj() == 0) return own;
    auto node = Read(raw, entry.inherited[k], true);  // (kept, and its bytes with it)
    return node ? node->EntryText(kInheritedKeys[k]) : std::string_view();
  }

  // Two values' bytes token by token, each reference standing for its
  // counterpart: the same value, where this holds. Where it does not, the
  // values may still be the same written otherwise (keys in another order,
  // a name spelt otherwise, null for a missing object), which their parses
  // tell.
  bool SameTokens(std::size_t source, std::string_view a, std::string_view b) {
    if (a == b && a.find('R') == std::string_view::npos) return true;  // no reference in it
    RawLexer x(a), y(b);
    for (;;) {
      const RawToken s = x.Next(), t = y.Next();
      if (s.kind == RawToken::kEnd || t.kind == RawToken::kEnd)
        return s.kind == RawToken::kEnd && t.kind == RawToken::kEnd;
      const bool reference = s.kind == RawToken::kInteger && x.Peek(0).kind == RawToken::kInteger &&
                             x.IsKeyword(x.Peek(1), "R");
      const bool other = t.kind == RawToken::kInteger && y.Peek(0).kind == RawToken::kInteger &&
                         y.IsKeyword(y.Peek(1), "R");
      if (reference != other) return false;
      if (reference) {
        x.Next();
        x.Next();
        y.Next();
        y.Next();
        auto n = RawLexer::Integer(x.Text(s));
        auto m = RawLexer::Integer(y.Text(t));
        if (!n || !m || *n <= 0 || *m <= 0 || *n > INT_MAX || *m > INT_MAX ||
            ToNode(source, static_cast<int>(*n)) ||
            !SameReference(source, static_cast<int>(*n), static_cast<int>(*m)))
          return false;
        continue;
      }
      if (s.kind != t.kind || x.Text(s) != y.Text(t)) return false;
    }
  }

  // The value of inherited attribute k a page has, or its nearest node.
  std::optional<RawValue> Effective(RawObjects& raw, const Object& page,
                                    const PageTree::Page& entry, std::size_t k) {
    if (auto own = page.Entry(kInheritedKeys[k])) return own;
    if (entry.inherited[k].getObj() != 0) {
      if (auto node = Read(raw, entry.inherited[k], true)) return node->Entry(kInheritedKeys[k]);
    }
    return std::nullopt;
  }

  bool SamePage(const Expected& expected, const PageTree::Page& merged) {
    RawObjects& raw = Raw(expected.source);
    const bool unchanged = input_.base_size > 0 && expected.source == input_.base_source &&
                           merged.object == expected.page->object &&
                           Unchanged(merged.object.getObj());
    // The pages as the walks read them, where they kept them.
    std::shared_ptr<const Object> mine = merged.read, theirs = expected.page->read;
    auto page = [&](std::shared_ptr<const Object>& object, RawObjects& file, QPDFObjGen og) {
      if (!object) object = Read(file, og, false);
      return object != nullptr;
    };
    if (!unchanged) {
      if (!page(theirs, raw, expected.page->object) || !page(mine, merged_, merged.object))
        return Differ("it cannot be read");
      // A page its file lists twice is a page of its own in each place.
      if (!expected.page->repeated &&
          !SameReference(expected.source, expected.page->object.getObj(), merged.object.getObj()))
        return Differ("it stands for another object");
      if (!SameContents(expected.source, *theirs, *mine))
        return Differ("its content differs");  // (or the detail above)
      if (Annotations(raw, *theirs) != Annotations(merged_, *mine))
        return Differ("its annotations differ");
    }
    // (A crop box neither side gives is the media box, compared first.)
    bool media_box_same = unchanged;
    for (std::size_t k = 0; k < kInheritedCount; ++k) {
      const unsigned bit = 1u << k;
      if (unchanged) {
        // Its own values are its own bytes; a value it lacks comes from the
        // same node or from none on either side.
        if ((expected.page->own & bit) && (merged.own & bit)) continue;
        if (!(expected.page->own & bit) && !(merged.own & bit) &&
            expected.page->inherited[k].getObj() == 0 && merged.inherited[k].getObj() == 0)
          continue;
        // A value both take from a node: the nodes' values, compared once
        // for all the pages below them.
        if (!(expected.page->own & bit) && !(merged.own & bit) &&
            SameNodeValue(expected.source, k, expected.page->inherited[k], merged.inherited[k]))
          continue;
      }
      if (!page(theirs, raw, expected.page->object) || !page(mine, merged_, merged.object))
        return Differ("it cannot be read");
      // Most copies hold the same bytes, renumbered; a value neither side
      // gives is what a reader takes for it on both.
      const std::string_view x = EffectiveText(raw, *theirs, *expected.page, k);
      const std::string_view y = EffectiveText(merged_, *mine, merged, k);
      if (x.empty() && y.empty()) {
        if (k == 1) media_box_same = true;
        if (k != 2 || media_box_same) continue;
      }
      if (!x.empty() && !y.empty() && SameTokens(expected.source, x, y)) {
        if (k == 1) media_box_same = true;
        continue;
      }
      const RawValue a = InEffect(raw, *theirs, *expected.page, k);
      const RawValue b = InEffect(merged_, *mine, merged, k);
      if (SameValue(expected.source, a, b, 0)) {
        if (k == 1) media_box_same = true;
      } else {
        const auto text = [](const RawValue& value) {
          return CanonicalText(value, [](const RawValue& reference) {
            return std::to_string(reference.integer) + " R";
          });
        };
        if (why_.empty())
          why_ = std::string(kInheritedKeys[k]) + " " + text(a) + " became " + text(b);
        return false;
      }
    }
    return true;
  }

  // Whether node `a` of a source and node `b` of the merged file give
  // inherited attribute k the same value; false where either gives none.
  bool SameNodeValue(std::size_t source, std::size_t k, QPDFObjGen a, QPDFObjGen b) {
    if (a.getObj() == 0 || b.getObj() == 0) return false;
    const auto key = std::make_tuple(source, k, a, b);
    auto known = node_values_.find(key);
    if (known != node_values_.end()) return known->second;
    auto x = Read(Raw(source), a, true);
    auto y = Read(merged_, b, true);
    bool same = false;
    if (x && y) {
      const std::string_view p = x->EntryText(kInheritedKeys[k]);
      const std::string_view q = y->EntryText(kInheritedKeys[k]);
      same = !p.empty() && !q.empty() && SameTokens(source, p, q);
    }
    node_values_.emplace(key, same);
    return same;
  }

  // The value of inherited attribute k in effect for a page, with what a
  // reader takes where none is given: no resources, a US Letter media box,
  // a crop box of the media box, no rotation.
  RawValue InEffect(RawObjects& raw, const Object& page, const PageTree::Page& entry,
                    std::size_t k) {
    if (auto value = Effective(raw, page, entry, k)) return std::move(*value);
    switch (k) {
      case 0:
        return empty_dictionary_;
      case 2:
        return InEffect(raw, page, entry, 1);
      case 1:
        return letter_;
      default:
        return zero_;
    }
  }

  // One object of a file stands for one object of the merged file
  // throughout, present in both or in neither.
  bool SameReference(std::size_t source, int expected, int merged) {
    auto& forward = forward_[source];
    auto found = forward.find(expected);
    if (found != forward.end()) return found->second == merged;
    auto back = reverse_.find(merged);
    if (back != reverse_.end()) return false;
    if (Raw(source).InUse(expected) != merged_.InUse(merged)) return false;
    forward.emplace(expected, merged);
    reverse_.emplace(merged, std::make_pair(source, expected));
    return true;
  }

  // A reference of a file copied into the merge (any but the base) to a
  // node of its page tree, which a copy makes null: the pages hang under the
  // merged tree, not under their old nodes.
  bool ToNode(std::size_t source, const RawValue& value) {
    return value.kind == RawValue::kReference && value.integer <= INT_MAX &&
           ToNode(source, static_cast<int>(value.integer));
  }
  bool ToNode(std::size_t source, int number) {
    if (source == input_.base_source) return false;
    auto& nodes = nodes_[source];
    if (nodes.empty())
      for (const QPDFObjGen& node : input_.sources[source].tree->nodes) nodes.insert(node.getObj());
    return nodes.count(number) > 0;
  }

  // Whether a value reads as null: null itself, or a reference to an
  // object that is not there or cannot be read.
  bool ReadsAsNull(RawObjects& raw, const RawValue& value) {
    if (value.kind == RawValue::kNull) return true;
    if (value.kind != RawValue::kReference || value.integer > INT_MAX) return false;
    const int number = static_cast<int>(value.integer);
    if (!raw.InUse(number)) return true;
    const auto key = std::make_pair(&raw, number);
    auto known = null_.find(key);
    if (known != null_.end()) return known->second;
    auto object = raw.Get(number);
    const bool null = !object || object->generation != value.generation;
    null_.emplace(key, null);
    return null;
  }

  bool SameValue(std::size_t source, const RawValue& a, const RawValue& b, int depth) {
    if (depth > kMaxRawDepth) return false;
    if (ToNode(source, a)) return b.kind == RawValue::kNull;
    if (a.kind == RawValue::kReference && b.kind == RawValue::kReference) {
      if (a.integer > INT_MAX || b.integer > INT_MAX) return false;
      if (SameReference(source, static_cast<int>(a.integer), static_cast<int>(b.integer)))
        return true;
      return ReadsAsNull(Raw(source), a) && ReadsAsNull(merged_, b);
    }
    if (a.kind == RawValue::kReference || b.kind == RawValue::kReference)
      return ReadsAsNull(Raw(source), a) && ReadsAsNull(merged_, b);
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case RawValue::kArray:
        if (a.items.size() != b.items.size()) return false;
        for (std::size_t i = 0; i < a.items.size(); ++i)
          if (!SameValue(source, a.items[i], b.items[i], depth + 1)) return false;
        return true;
      case RawValue::kDictionary: {
        // A key whose value reads as null is no key, on either side.
        for (const auto& [key, value] : a.entries) {
          if (value.kind == RawValue::kNull || ToNode(source, value)) continue;
          const RawValue* other = b.Get(key);
          if (other ? !SameValue(source, value, *other, depth + 1)
                    : !ReadsAsNull(Raw(source), value))
            return false;
        }
        for (const auto& [key, value] : b.entries) {
          if (value.kind == RawValue::kNull || a.Get(key)) continue;
          if (!ReadsAsNull(merged_, value)) return false;
        }
        return true;
      }
      case RawValue::kReal:
        return CanonicalText(a, nullptr) == CanonicalText(b, nullptr);
      default:
        return a.text == b.text;
    }
  }

  // An object of source `source` (SIZE_MAX: of the merged file), where the
  // merge read it already or from its file; null where it cannot be read.
  std::shared_ptr<const Object> ObjectOf(std::size_t source, QPDFObjGen og) {
    if (source != kMerged && input_.sources[source].read) {
      auto known = input_.sources[source].read(og.getObj());
      if (known && known->generation == og.getGen()) return known;
    }
    return Read(source == kMerged ? merged_ : Raw(source), og, false);
  }

  // The object numbered `number`, whatever its generation.
  static std::shared_ptr<const Object> Numbered(RawObjects& raw, int number) {
    auto object = raw.Get(number);
    return object ? std::make_shared<const Object>(std::move(*object)) : nullptr;
  }

  // A content stream: its number, and the object where it was read.
  struct Stream {
    int number;
    std::shared_ptr<const Object> object;
  };
  // The streams a page's /Contents names, in order, those that read as
  // null left out; nothing where it names anything else.
  std::optional<std::vector<Stream>> ContentStreams(std::size_t source, const Object& page) {
    RawObjects& raw = source == kMerged ? merged_ : Raw(source);
    std::vector<Stream> streams;
    // Most pages name one stream.
    if (auto one = page.Reference("/Contents")) {
      auto object = ObjectOf(source, *one);
      if (object && object->stream) {
        streams.push_back({one->getObj(), std::move(object)});
        return streams;
      }
    }
    const auto contents = page.Entry("/Contents");
    if (!contents || ReadsAsNull(raw, *contents)) return streams;
    std::vector<RawValue> items;
    if (contents->kind == RawValue::kArray) {
      items = contents->items;
    } else if (contents->kind == RawValue::kReference) {
      auto object = raw.Get(static_cast<int>(contents->integer));
      if (!object) return std::nullopt;
      if (object->stream) {
        items.push_back(*contents);
      } else if (object->value().kind == RawValue::kArray) {
        items = object->value().items;
      } else {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
    for (const RawValue& item : items) {
      if (ReadsAsNull(raw, item)) continue;
      if (item.kind != RawValue::kReference || item.integer > INT_MAX) return std::nullopt;
      streams.push_back({static_cast<int>(item.integer), nullptr});
    }
    return streams;
  }

  bool SameContents(std::size_t source, const Object& theirs, const Object& mine) {
    RawObjects& raw = Raw(source);
    auto a = ContentStreams(source, theirs);
    auto b = ContentStreams(kMerged, mine);
    if (!a || !b || a->size() != b->size())
      return Differ(!a || !b ? "its /Contents is no stream" : "it has other content streams");
    for (std::size_t i = 0; i < a->size(); ++i) {
      Stream& p = (*a)[i];
      Stream& q = (*b)[i];
      if (!SameReference(source, p.number, q.number))
        return Differ("a content stream stands for another object");
      // A stream the merged file places where the base does is the base's
      // own.
      if (source == input_.base_source && p.number == q.number && Unchanged(q.number)) continue;
      if (!p.object) p.object = Numbered(raw, p.number);
      if (!q.object) q.object = Numbered(merged_, q.number);
      const Object* x = p.object.get();
      const Object* y = q.object.get();
      if (!x || !y || !x->stream || !y->stream) return Differ("a content stream cannot be read");
      for (const char* key : {"/Filter", "/DecodeParms"}) {
        const auto p = x->Entry(key);
        const auto q = y->Entry(key);
        if (!p != !q || (p && !SameValue(source, *p, *q, 0)))
          return Differ("a content stream's filters differ");
      }
      if (!SameData(raw, *x, *y)) return Differ("a content stream's data differs");
    }
    return true;
  }

  bool SameData(RawObjects& raw, const Object& a, const Object& b) {
    if (raw.crypt() || merged_.crypt()) {
      auto x = raw.StreamData(a, kMostDecrypted);
      auto y = merged_.StreamData(b, kMostDecrypted);
      return x && y && *x == *y;
    }
    if (!a.length_known || !b.length_known || a.length != b.length) return false;
    std::string scratch_a, scratch_b;
    for (std::size_t done = 0; done < a.length;) {
      const std::size_t n = std::min(kPiece, a.length - done);
      const std::string_view x =
          raw.input().Bytes(a.data + static_cast<qpdf_offset_t>(done), n, scratch_a);
      const std::string_view y =
          merged_.input().Bytes(b.data + static_cast<qpdf_offset_t>(done), n, scratch_b);
      if (x.size() != n || x != y) return false;
      done += n;
    }
    return true;
  }

  // How many annotations a page has; -1 where /Annots is no array.
  long long Annotations(RawObjects& raw, const Object& page) {
    const auto annots = page.Entry("/Annots");
    if (!annots) return 0;
    if (annots->kind == RawValue::kArray) return static_cast<long long>(annots->items.size());
    if (annots->kind != RawValue::kReference || annots->integer > INT_MAX) return -1;
    auto object = raw.Get(static_cast<int>(annots->integer));
    if (!object) return 0;
    return object->value().kind == RawValue::kArray
               ? static_cast<long long>(object->value().items.size())
               : -1;
  }

  RawObjects& merged_;
  const ReadBackInput& input_;
  std::string why_;
  bool failing_ = false;
  std::vector<Expected> expected_;
  PageTree tree_;
  std::map<std::pair<RawObjects*, QPDFObjGen>, std::shared_ptr<const Object>> kept_;
  std::map<std::size_t, std::unordered_map<int, int>> forward_;
  std::map<std::size_t, std::set<int>> nodes_;
  std::map<std::pair<RawObjects*, int>, bool> null_;
  std::map<std::tuple<std::size_t, std::size_t, QPDFObjGen, QPDFObjGen>, bool> node_values_;
  std::unordered_map<int, std::pair<std::size_t, int>> reverse_;
  const RawValue empty_dictionary_ = Parsed("<< >>");
  const RawValue letter_ = Parsed("[ 0 0 612 792 ]");
  const RawValue zero_ = Parsed("0");
};

}  // namespace

bool ReadBack(const std::string& path, const ReadBackInput& input, std::string* why) {
  try {
    std::unique_ptr<RawObjects> merged = RawObjects::OpenChain(path);
    if (!merged) {
      if (why) *why = "the cross-reference chain cannot be read";
      return false;
    }
    Check check(*merged, input);
    const bool same = check.Run();
    if (why) *why = check.why();
    return same;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return false;
  }
}

}  // namespace dosu
