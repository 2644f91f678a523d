#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "dosu/document.h"
#include "dosu/dosu.h"

namespace dosu {
namespace {

// What the form step may change in the receiving document: the catalog's
// /AcroForm entry and, where they are objects of their own, the form
// dictionary, its field list and its default resources with their fonts.
class FormSnapshot {
 public:
  explicit FormSnapshot(QPDF& pdf) : root_(pdf.getRoot()) {
    had_form_ = root_.hasKey("/AcroForm");
    form_entry_ = root_.getKey("/AcroForm");
    // A direct entry that is no dictionary (damage) goes back as it was; an
    // empty handle put into the catalog would break qpdf.
    form_saved_ = form_entry_.isDictionary() ? form_entry_.shallowCopy() : form_entry_;
    Keep(form_entry_);
    if (!form_entry_.isDictionary()) return;
    Keep(form_entry_.getKey("/Fields"));
    QPDFObjectHandle resources = form_entry_.getKey("/DR");
    Keep(resources);
    if (resources.isDictionary()) Keep(resources.getKey("/Font"));
  }

  void Restore(QPDF& pdf) {
    for (auto& [object, saved] : indirect_) pdf.replaceObject(object.getObjGen(), saved);
    if (!had_form_) {
      root_.removeKey("/AcroForm");
    } else if (form_entry_.isIndirect()) {
      root_.replaceKey("/AcroForm", form_entry_);
    } else {
      root_.replaceKey("/AcroForm", form_saved_);
    }
  }

 private:
  void Keep(QPDFObjectHandle object) {
    if (object.isIndirect() && (object.isDictionary() || object.isArray()))
      indirect_.emplace_back(object, object.shallowCopy());
  }

  QPDFObjectHandle root_;
  bool had_form_ = false;
  QPDFObjectHandle form_entry_;
  QPDFObjectHandle form_saved_;
  std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> indirect_;
};

// qpdf lists a page-tree entry that names no page (a missing object reads
// as null) among the pages, and reads a tree whose root is mistyped or has a
// parent; written as they are, these make a damaged file.
bool IsPage(QPDFPageObjectHelper& page) { return page.getObjectHandle().isDictionary(); }

void RepairPageTree(QPDF& pdf, QPDFPageDocumentHelper& pages) {
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  if (!root.getKey("/Type").isNameAndEquals("/Pages"))
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
  if (root.hasKey("/Parent")) root.removeKey("/Parent");
  for (auto& page : pages.getAllPages())
    if (!IsPage(page)) pages.removePage(page);
}

}  // namespace

PDFVersion DeclaredVersion(QPDF& pdf) noexcept {
  try {
    return pdf.getVersionAsPDFVersion();
  } catch (...) {
    return PDFVersion();
  }
}

void ReadAllObjects(QPDF& pdf, const std::atomic<bool>& stop) noexcept {
  try {
    for (auto& object : pdf.getAllObjects()) {
      if (stop.load(std::memory_order_relaxed)) return;
      try {
        object.getTypeCode();
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

int AppendPages(Document& document, QPDF& from) {
  QPDF& to = *document.pdf;
  QPDFPageDocumentHelper to_pages(to);
  std::vector<QPDFPageObjectHelper> from_pages;
  std::vector<QPDFObjectHandle> copies;
  std::optional<QPDFAcroFormDocumentHelper> from_forms;
  std::optional<QPDFAcroFormDocumentHelper> to_forms;
  try {
    // Everything that reads the added file, and so may meet its damage, is
    // done before the document changes. Objects copied into the document are
    // not reachable from it until a page is added, so a failure here leaves
    // nothing that would be written.
    // The page lists qpdf keeps were made when the files were opened; reading
    // all their objects since may have rebuilt damaged cross-reference data,
    // and with it what the page trees' entries name.
    from.updateAllPagesCache();
    to.updateAllPagesCache();
    QPDFPageDocumentHelper from_helper(from);
    // Pages are copied without their parent, so inherited attributes must
    // sit on the pages themselves first.
    from_helper.pushInheritedAttributesToPage();
    from_pages = from_helper.getAllPages();
    from_pages.erase(std::remove_if(from_pages.begin(), from_pages.end(),
                                    [](QPDFPageObjectHelper& page) { return !IsPage(page); }),
                     from_pages.end());
    to_pages.pushInheritedAttributesToPage();
    copies.reserve(from_pages.size());
    for (auto& page : from_pages) copies.push_back(to.copyForeignObject(page.getObjectHandle()));
    // Both helpers read every form field as they are made.
    from_forms.emplace(from);
    if (from_forms->hasAcroForm()) to_forms.emplace(to);
  } catch (...) {
    return ReadErrorCode();
  }

  try {
    // Done on the document only now that all of it has been read: a repair
    // of its cross-reference data while reading would undo them.
    RepairPageTree(to, to_pages);
    std::size_t pages_before = to_pages.getAllPages().size();
    FormSnapshot form_before(to);
    try {
      for (std::size_t i = 0; i < copies.size(); ++i) {
        to_pages.addPage(copies[i], false);
        // Pages without fields keep the annotations copied with them.
        if (to_forms && !from_forms->getWidgetAnnotationsForPage(from_pages[i]).empty()) {
          to_forms->fixCopiedAnnotations(copies[i], from_pages[i].getObjectHandle(),
                                         *from_forms);
        }
      }
    } catch (...) {
      std::vector<QPDFPageObjectHelper> now = to_pages.getAllPages();
      for (std::size_t i = now.size(); i > pages_before; --i) to_pages.removePage(now[i - 1]);
      form_before.Restore(to);
      throw;
    }
  } catch (...) {
    int code = ReadErrorCode();
    return code == DOSU_E_DAMAGED ? DOSU_E_ADD : code;
  }
  PDFVersion version = DeclaredVersion(from);
  if (document.version < version) document.version = version;
  document.changed = true;
  return DOSU_OK;
}

}  // namespace dosu
