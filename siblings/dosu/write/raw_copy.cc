/*
 * Copies pages and what they reach in two phases that share the map numbers_. Plan numbers the
 * pages first, then follows references through a work list until nothing new turns up, storing the
 * renumbered text of whatever is not a page. Write then produces one copy at a time, building page
 * dictionaries only now because they name the parent node. SetParent therefore has to come before
 * the first Write of a page, and Release after the last Write.
 */
#include "dosu/write/raw_copy.h"

#include <climits>
#include <utility>

#include "dosu/write/object_text.h"

namespace dosu {
namespace {

// What a reader takes for a page without an inherited attribute, where
// the document's root would otherwise give it one.
const char* const kDefaults[kInheritedCount] = {"<< >>", "[ 0 0 612 792 ]", nullptr, "0"};

}  // namespace

RawCopy::RawCopy(RawObjects& added, const PageTree& tree, unsigned root_inherits)
    : added_(added),
      tree_(tree),
      root_inherits_(root_inherits),
      keep_(tree.pages.size() <= kMostPagesKept) {}

// Looks up the new number, 0 standing for null. Only while planning may an unknown object get a
// number and join the work list; afterwards it is a failure, since its copy would be missing from
// the plan.
std::optional<std::string> RawCopy::Reference(QPDFObjGen original) {
  auto found = numbers_.find(original.getObj());
  if (found != numbers_.end()) {
    if (found->second == 0) return std::string("null");
    return std::to_string(found->second) + " 0 R";
  }
  if (!planning_) return std::nullopt;
  // Only a kAt entry keeps a generation in index; an object inside an object stream has generation
  // 0 by definition.
  const RawEntry* entry = added_.xref().Find(original.getObj());
  // An object the file lacks, or of another generation, reads as null.
  if (!entry || entry->type == RawEntry::kFree ||
      (entry->type == RawEntry::kAt ? entry->index : 0) != original.getGen()) {
    numbers_.emplace(original.getObj(), 0);
    return std::string("null");
  }
  const int number = (*next_number_)++;
  // Entered before the object itself is read, so objects that refer to each other in a circle are
  // queued once and the plan ends.
  numbers_.emplace(original.getObj(), number);
  numbers_of_copies_.emplace(number, original.getObj());
  copies_.push_back({number, original, -1});
  pending_.push_back(original);
  return std::to_string(number) + " 0 R";
}

// Without `out` the walk only registers the references. With it, "[ 3 0 R ]" whose object 3 became
// 41 is written as "[ ", "41 0 R" and " ]", and everything between references is kept byte for
// byte.
bool RawCopy::Renumber(std::string_view bytes, std::string* out) {
  RawLexer lexer(bytes);
  std::size_t copied = 0;
  for (;;) {
    const RawToken token = lexer.Next();
    if (token.kind == RawToken::kEnd) break;
    if (token.kind == RawToken::kBad) return false;
    // Only one token is passed over here, so in "7 5 0 R" the 7 is skipped and the reference is
    // still found from the 5.
    if (token.kind != RawToken::kInteger || lexer.Peek(0).kind != RawToken::kInteger ||
        !lexer.IsKeyword(lexer.Peek(1), "R"))
      continue;
    const RawToken generation = lexer.Next(), r = lexer.Next();
    auto n = RawLexer::Integer(lexer.Text(token));
    auto g = RawLexer::Integer(lexer.Text(generation));
    if (!n || !g || *n <= 0 || *n > INT_MAX || *g < 0 || *g > INT_MAX) return false;
    auto text = Reference(QPDFObjGen(static_cast<int>(*n), static_cast<int>(*g)));
    if (!text) return false;
    if (out) {
      out->append(bytes, copied, token.start - copied);
      *out += *text;
    }
    copied = r.end;
  }
  if (out) out->append(bytes, copied, std::string_view::npos);
  return true;
}

bool RawCopy::Plan(int* next_number) {
  next_number_ = next_number;
  const int first = *next_number;
  planning_ = true;
  bool planned = true;
  // Tree nodes are set to null before anything is read; otherwise a reference to one would pull
  // the old page tree into the copy.
  for (const QPDFObjGen& node : tree_.nodes) numbers_[node.getObj()] = 0;
  // All pages get numbers before any content is walked, so a link to a later page finds that
  // page's copy instead of queueing it as an ordinary object. With the counter at 100, three pages
  // become 100, 101 and 102.
  for (std::size_t i = 0; i < tree_.pages.size(); ++i) {
    const PageTree::Page& page = tree_.pages[i];
    const int number = (*next_number_)++;
    pages_.push_back(number);
    copies_.push_back({number, page.object, static_cast<long>(i)});
    numbers_of_copies_.emplace(number, page.object.getObj());
    // A reference to a page lands on its first copy.
    if (!page.repeated) numbers_[page.object.getObj()] = number;
  }
  for (std::size_t i = 0; planned && i < tree_.pages.size(); ++i) {
    const PageTree::Page& page = tree_.pages[i];
    std::shared_ptr<const RawObjects::Object> object = page.read;
    if (!object) object = Fetch(page.object.getObj());
    if (!object || !object->is_dictionary || object->stream || object->crypt) {
      planned = false;
      break;
    }
    if (keep_) read_.emplace(page.object.getObj(), object);
    for (const RawDictionary::Entry& entry : object->dictionary.entries()) {
      // Write leaves these two out, so what only they reach needs no copy.
      if (entry.key == "/Parent" || entry.key == "/Kids") continue;
      planned =
          planned &&
          Renumber(std::string_view(object->text).substr(entry.begin, entry.end - entry.begin),
                   nullptr);
    }
    for (std::size_t k = 0; planned && k < kInheritedCount; ++k) {
      if ((page.own & (1u << k)) || page.inherited[k].getObj() == 0) continue;
      // Keep, not Fetch: Write looks the node up with Read, which finds only kept objects, even
      // when keep_ is false.
      auto node = Keep(page.inherited[k].getObj());
      planned = node && Renumber(node->EntryText(kInheritedKeys[k]), nullptr);
    }
  }
  for (const std::string& value : values_) planned = planned && Renumber(value, nullptr);
  // Renumber may add to pending_ while this runs. A stream whose length was unknown or had to be
  // recovered fails the whole plan.
  while (planned && !pending_.empty()) {
    const QPDFObjGen original = pending_.back();
    pending_.pop_back();
    auto object = Fetch(original.getObj());
    // Renumbered now: every reference it holds has its number once met.
    std::string text;
    planned = object && object->generation == original.getGen() && !object->crypt &&
              (!object->stream || (object->length_known && !object->length_recovered)) &&
              Renumber(object->text, &text);
    if (planned) renumbered_.emplace(original.getObj(), std::move(text));
  }
  planning_ = false;
  // The counter goes back as well, so the numbers handed out here are free for the caller again.
  if (!planned) {
    *next_number = first;
    numbers_.clear();
    numbers_of_copies_.clear();
    pages_.clear();
    copies_.clear();
    pending_.clear();
    read_.clear();
    renumbered_.clear();
  }
  return planned;
}

std::optional<std::string> RawCopy::Renumbered(std::string_view value) {
  std::string text;
  if (!Renumber(value, &text)) return std::nullopt;
  return text;
}

// A failed read is remembered too, as null, and is not tried again.
std::shared_ptr<const RawObjects::Object> RawCopy::Keep(int number) {
  auto kept = read_.find(number);
  if (kept != read_.end()) return kept->second;
  auto object = added_.Get(number);
  std::shared_ptr<const RawObjects::Object> read;
  if (object) read = std::make_shared<const RawObjects::Object>(std::move(*object));
  read_.emplace(number, read);
  return read;
}

std::shared_ptr<const RawObjects::Object> RawCopy::Fetch(int number) {
  if (keep_) return Keep(number);
  auto object = added_.Get(number);
  return object ? std::make_shared<const RawObjects::Object>(std::move(*object)) : nullptr;
}

std::shared_ptr<const RawObjects::Object> RawCopy::Read(int number) const {
  auto kept = read_.find(number);
  return kept == read_.end() ? nullptr : kept->second;
}

// The numbers stay, so IsCopy still answers, but Write finds no text any more for copies that are
// not pages.
void RawCopy::Release() {
  read_ = {};
  renumbered_ = {};
  for (PageTree::Page& page : tree_.pages) page.read.reset();
}

std::optional<RawCopy::Written> RawCopy::Write(const Copy& copy) {
  std::shared_ptr<const RawObjects::Object> object = Read(copy.original.getObj());
  // Without keep_ the page or stream is read from the file a second time here.
  if (!object && !keep_) object = Fetch(copy.original.getObj());
  if (!object || object->generation != copy.original.getGen()) return std::nullopt;
  Written written;
  if (copy.page < 0) {
    auto text = renumbered_.find(copy.original.getObj());
    if (text == renumbered_.end()) return std::nullopt;
    written.text = text->second;
    if (object->stream) {
      written.stream = true;
      written.data = object->data;
      written.length = object->length;
    }
    return written;
  }
  const PageTree::Page& page = tree_.pages.at(static_cast<std::size_t>(copy.page));
  std::string& text = written.text;
  text = "<<";
  for (const RawDictionary::Entry& entry : object->dictionary.entries()) {
    // /Type and /Parent are written anew below, and copying them too would repeat the key; a null
    // entry means the same as none.
    if (entry.null || entry.key == "/Parent" || entry.key == "/Kids" || entry.key == "/Type")
      continue;
    text += " " + ObjectText::Name(entry.key) + " ";
    if (!Renumber(std::string_view(object->text).substr(entry.begin, entry.end - entry.begin),
                  &text))
      return std::nullopt;
  }
  text += " /Type /Page /Parent " + std::to_string(parent_) + " 0 R";
  // The value the page's media box has, its own or inherited.
  std::string media_box;
  // Order matters: the media box (k = 1) is settled before k = 2, which has no fixed default and
  // falls back on it. A page that inherits "[ 0 0 200 300 ]" gets that box for k = 2 too, if the
  // root would pass down a value there.
  for (std::size_t k = 0; k < kInheritedCount; ++k) {
    const unsigned bit = 1u << k;
    // The page's own value was already copied with its entries.
    if (page.own & bit) continue;
    std::string value;
    if (page.inherited[k].getObj() != 0) {
      auto node = Read(page.inherited[k].getObj());
      if (!node || !Renumber(node->EntryText(kInheritedKeys[k]), &value)) return std::nullopt;
    } else if (root_inherits_ & bit) {
      // What the document's root would pass down is blocked with what the
      // page had in its own file, where it inherited nothing.
      if (kDefaults[k]) {
        value = kDefaults[k];
      } else if (object->Has("/MediaBox")) {
        if (!Renumber(object->EntryText("/MediaBox"), &value)) return std::nullopt;
      } else {
        value = media_box.empty() ? kDefaults[1] : media_box;
      }
    } else {
      // Neither the old tree nor the new root gives a value, so the key can stay absent.
      continue;
    }
    if (k == 1) media_box = value;
    text += std::string(" ") + kInheritedKeys[k] + " " + value;
  }
  text += " >>";
  return written;
}

}  // namespace dosu
