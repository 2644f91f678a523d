/*
 * Runs a merge's steps in two passes over one shared Merge. Read() must come before Apply(),
 * because the tickets the steps take while reading have copies only once copy.Run has run. The
 * page step leads in both passes, as later steps use the page counts and copies it leaves in the
 * Merge.
 */
#include "dosu/merge.h"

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

MergeRun::MergeRun(QPDF& to, QPDF& from, std::vector<std::unique_ptr<MergeStep>> steps)
    : merge_(to, from), steps_(std::move(steps)) {}

MergeRun::MergeRun(QPDF& to, QPDF& from, std::vector<std::unique_ptr<MergeStep>> steps,
                   int* next_number, std::function<bool(Object)> is_page)
    : merge_(to, from, next_number), steps_(std::move(steps)) {
  merge_.is_page = std::move(is_page);
}

void MergeRun::CheckWarnings() {
  ThrowIfOutOfMemory(merge_.to, &document_warned_);
  ThrowIfOutOfMemory(merge_.from, &added_warned_);
}

void MergeRun::Read() {
  for (auto& step : steps_) step->Read(merge_);
  merge_.copy.Run(merge_.to, merge_.from, merge_.added_pages);
  CheckWarnings();
}

void MergeRun::Apply() {
  try {
    for (auto& step : steps_) step->Apply(merge_);
    // Inside the try, so running out of memory here also undoes the changes.
    CheckWarnings();
  } catch (...) {
    merge_.changes.Undo();
    // qpdf caches the page list, which must be rebuilt from the restored tree.
    merge_.to.updateAllPagesCache();
    throw;
  }
}

}  // namespace dosu
