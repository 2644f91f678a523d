// Page labels: every page keeps the label it showed in its own file. The
// document's ranges stay; the added file's follow, moved past the
// document's pages. A file without labels showed its pages as 1, 2, 3...:
// where only the other file has labels, its pages get a decimal range of
// their own starting at 1 (with an explicit /S /D: a range without a style
// shows no number at all). Where neither file has labels, none are written.
#include <algorithm>
#include <memory>
#include <vector>

#include "dosu/merge/merge.h"
#include "dosu/merge/trees.h"

namespace dosu {
namespace {

// The ranges of a file's label tree that start on one of its pages.
NumberEntries Ranges(const Object& labels, std::size_t pages) {
  NumberEntries ranges;
  for (auto& entry : ReadNumberTree(labels))
    if (entry.first >= 0 && static_cast<std::size_t>(entry.first) < pages) ranges.push_back(entry);
  return ranges;
}

Object Decimal() { return Object::parse("<< /S /D >>"); }

class PageLabelMerge final : public MergeStep {
 public:
  void Read(Merge& merge) override {
    Object ours = merge.to.getRoot().getKey("/PageLabels");
    Object theirs = merge.from.getRoot().getKey("/PageLabels");
    document_labelled_ = ours.isDictionary();
    added_labelled_ = theirs.isDictionary();
    if (!document_labelled_ && !added_labelled_) return;
    document_ = Ranges(ours, merge.document_pages);
    for (auto& [first, label] : Ranges(theirs, merge.added_pages.size()))
      added_.push_back({first, merge.copy.Want(label)});
    std::sort(added_.begin(), added_.end());
  }

  void Apply(Merge& merge) override {
    if (!document_labelled_ && !added_labelled_) return;
    const long long offset = static_cast<long long>(merge.document_pages);
    NumberEntries ranges = std::move(document_);
    if (!document_labelled_ && offset > 0) ranges.emplace_back(0, Decimal());
    // Pages before the added file's first range (all of them, without
    // labels) show their numbers.
    if (!merge.added_pages.empty() && (added_.empty() || added_.front().first != 0))
      ranges.emplace_back(offset, Decimal());
    for (auto& [first, ticket] : added_)
      ranges.emplace_back(offset + first, merge.copy.Copy(ticket));
    merge.changes.Change(merge.to.getRoot())
        .replaceKey("/PageLabels", BuildNumberTree(merge.changes, std::move(ranges)));
  }

 private:
  bool document_labelled_ = false;
  bool added_labelled_ = false;
  NumberEntries document_;
  std::vector<std::pair<long long, std::size_t>> added_;  // first page, ticket
};

}  // namespace

std::unique_ptr<MergeStep> PageLabelStep() { return std::make_unique<PageLabelMerge>(); }

}  // namespace dosu
