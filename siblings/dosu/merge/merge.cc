/*
 * Runs the steps in list order over one shared Merge, first Read and then Apply, which redeems the
 * tickets taken in Read for copies.
 */
#include "dosu/merge/merge.h"

#include <utility>

namespace dosu {

std::vector<std::unique_ptr<MergeStep>> MergeSteps() {
  std::vector<std::unique_ptr<MergeStep>> steps;
  // Pages first: the others work on the page copies.
  steps.push_back(PageStep());
  steps.push_back(NameTreeStep());
  steps.push_back(OutlineStep());
  steps.push_back(PageLabelStep());
  steps.push_back(FormStep());
  steps.push_back(StructureStep());
  steps.push_back(LayerStep());
  return steps;
}

MergeRun::MergeRun(QPDF& to, QPDF& from, const PageTree& to_tree, const PageTree& from_tree,
                   int* next_number, std::vector<std::unique_ptr<MergeStep>> steps,
                   RawCopy* raw_copy)
    : merge_(to, from, to_tree, from_tree, next_number), steps_(std::move(steps)) {
  merge_.raw_copy = raw_copy;
}

// Built on the first call and kept, so later calls return the same handles whatever the steps have
// changed since.
const std::vector<Object>& Merge::DocumentPages() {
  if (!document_page_list_) {
    document_page_list_.emplace();
    for (const PageTree::Page& page : to_tree.pages)
      document_page_list_->push_back(to.getObject(page.object));
  }
  return *document_page_list_;
}

void MergeRun::CheckWarnings() {
  ThrowIfOutOfMemory(merge_.to, &document_warned_);
  ThrowIfOutOfMemory(merge_.from, &added_warned_);
}

void MergeRun::Read() {
  for (auto& step : steps_) step->Read(merge_);
  // Runs after the last step's Read: a ticket taken later would have no copy, and Copy() would
  // throw.
  merge_.copy.Run(merge_.to, merge_.from, merge_.from_tree.nodes);
  CheckWarnings();
}

void MergeRun::Apply() {
  try {
    for (auto& step : steps_) step->Apply(merge_);
    // Inside the try, so that running out of memory also undoes the changes.
    CheckWarnings();
  } catch (...) {
    merge_.changes.Undo();
    throw;
  }
}

}  // namespace dosu
