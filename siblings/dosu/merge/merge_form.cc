// Form: the added file's fields join the document's form whole, each with
// its kids and widgets as they were (the one-pass copy keeps every widget
// of a field on its own page). A top-level field whose name the document
// uses is renamed (renaming.h), and with it every field below it. The
// default resources are merged so that every field's /DA still finds the
// font it named: a resource the document has under the same name with the
// same content is shared, one with other content is added under a new name
// and the added fields' /DA strings are rewritten to it. What the added
// file's form gave its fields by default (/DA, /Q) goes onto them where the
// document's form gives otherwise. NeedAppearances and /SigFlags are merged
// and the calculation orders joined.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "dosu/merge/merge.h"
#include "dosu/merge/renaming.h"

namespace dosu {
namespace {

std::set<std::string> FieldNames(const std::vector<Object>& fields) {
  std::set<std::string> names;
  for (const Object& field : fields)
    if (auto name = String(Get(field, "/T"))) names.insert(*name);
  return names;
}

std::vector<Object> Fields(const Object& form) {
  std::vector<Object> fields;
  for (Object field : ArrayItems(Get(form, "/Fields")))
    if (field.isDictionary()) fields.push_back(field);
  return fields;
}

std::set<std::string> Keys(Object dictionary) {
  std::set<std::string> keys;
  if (dictionary.isDictionary()) keys = dictionary.getKeys();
  return keys;
}

// `da`, a default appearance string, with the font names in `renamed`
// replaced; everything else stays as written.
std::string RenameFonts(const std::string& da, const std::map<std::string, std::string>& renamed) {
  auto input = std::make_shared<BufferInputSource>("/DA", da);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  tokenizer.includeIgnorable();
  std::string out;
  for (;;) {
    QPDFTokenizer::Token token = tokenizer.readToken(input, "/DA", true);
    if (token.getType() == QPDFTokenizer::tt_eof) break;
    // What the tokenizer cannot read is kept as written.
    if (token.getType() == QPDFTokenizer::tt_bad) return da;
    auto found =
        token.getType() == QPDFTokenizer::tt_name ? renamed.find(token.getValue()) : renamed.end();
    out += found != renamed.end() ? Object::newName(found->second).unparse() : token.getRawValue();
  }
  return out;
}

class FormMerge final : public MergeStep {
 public:
  void Read(Merge& merge) override {
    Object added_form = merge.from.getRoot().getKey("/AcroForm");
    std::vector<Object> added_fields = Fields(added_form);
    if (added_fields.empty()) return;
    form_ticket_ = merge.copy.Want(added_form);
    for (const Object& field : added_fields) field_tickets_.push_back(merge.copy.Want(field));

    document_form_ = merge.to.getRoot().getKey("/AcroForm");
    if (!document_form_.isDictionary()) return;  // the added form becomes the document's

    Renaming names(FieldNames(Fields(document_form_)), FieldNames(added_fields));
    for (const Object& field : added_fields) {
      auto name = String(Get(field, "/T"));
      new_names_.push_back(name ? std::optional<std::string>(names.Claim(*name)) : std::nullopt);
    }
    ReadResources(Get(document_form_, "/DR"), Get(added_form, "/DR"));
    for (const char* key : {"/DA", "/Q"}) {
      Object added = Get(added_form, key);
      if (!added.isNull() && added.unparse() != Get(document_form_, key).unparse())
        form_defaults_.push_back(key);
    }
  }

  void Apply(Merge& merge) override {
    if (field_tickets_.empty()) return;
    std::vector<Object> fields;
    for (std::size_t ticket : field_tickets_) fields.push_back(merge.copy.Copy(ticket));
    Object added_form = merge.copy.Copy(form_ticket_);
    SetWidgetPages(merge);

    Changes& changes = merge.changes;
    if (!document_form_.isDictionary()) {
      // An XFA form describes the added file's fields alone; the fields
      // themselves are kept.
      added_form.removeKey("/XFA");
      changes.Change(merge.to.getRoot()).replaceKey("/AcroForm", added_form);
      return;
    }

    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (new_names_[i] && *new_names_[i] != fields[i].getKey("/T").getStringValue())
        fields[i].replaceKey("/T", Object::newString(*new_names_[i]));
      for (const auto& key : form_defaults_)
        if (!fields[i].hasKey(key)) fields[i].replaceKey(key, added_form.getKey(key));
    }
    if (!renamed_fonts_.empty()) {
      std::set<QPDFObjGen> visited;
      for (const Object& field : fields) RenameFontsBelow(field, visited, 0);
    }

    Object form = CatalogDictionary(changes, merge.to, "/AcroForm");
    std::vector<Object> all = ArrayItems(form.getKey("/Fields"));
    all.insert(all.end(), fields.begin(), fields.end());
    form.replaceKey("/Fields", Object::newArray(all));
    MergeResources(changes, form, Get(added_form, "/DR"));
    if (IsTrue(Get(added_form, "/NeedAppearances")))
      form.replaceKey("/NeedAppearances", Object::newBool(true));
    if (auto flags = Integer(Get(added_form, "/SigFlags")))
      form.replaceKey("/SigFlags",
                      Object::newInteger(Integer(form.getKey("/SigFlags")).value_or(0) | *flags));
    std::vector<Object> order = ArrayItems(Get(added_form, "/CO"));
    if (!order.empty()) {
      std::vector<Object> joined = ArrayItems(form.getKey("/CO"));
      joined.insert(joined.end(), order.begin(), order.end());
      form.replaceKey("/CO", Object::newArray(joined));
    }
  }

 private:
  // What becomes of each of the added file's default resources: added under
  // its name or a new one, or left out where the document's is the same.
  void ReadResources(const Object& document, Object added) {
    if (!added.isDictionary()) return;
    for (const auto& category : added.getKeys()) {
      Object theirs = added.getKey(category);
      if (!theirs.isDictionary()) continue;
      Object ours = Get(document, category.c_str());
      std::set<std::string> ours_keys = Keys(ours), theirs_keys = Keys(theirs);
      auto strip = [](const std::set<std::string>& keys) {
        std::set<std::string> names;
        for (const auto& key : keys) names.insert(key.substr(1));
        return names;
      };
      Renaming names(strip(ours_keys), strip(theirs_keys));
      for (const auto& key : theirs_keys) {
        if (ours_keys.count(key) && SameContent(ours.getKey(key), theirs.getKey(key))) continue;
        std::string name = "/" + names.Claim(key.substr(1));
        resources_[category].emplace_back(key, name);
        if (name != key && category == "/Font") renamed_fonts_[key] = name;
      }
    }
  }

  void MergeResources(Changes& changes, const Object& form, const Object& added) {
    if (resources_.empty()) return;
    Object resources = SubDictionary(changes, form, "/DR");
    for (auto& [category, entries] : resources_) {
      Object ours = SubDictionary(changes, resources, category.c_str());
      Object theirs = Get(added, category.c_str());
      for (auto& [key, name] : entries) ours.replaceKey(name, Get(theirs, key.c_str()));
    }
  }

  // The fields and widgets below `field`, copies all, get the new font
  // names in their /DA.
  void RenameFontsBelow(Object field, std::set<QPDFObjGen>& visited, int depth) {
    if (!field.isDictionary() || depth > 64) return;
    if (field.isIndirect() && !visited.insert(field.getObjGen()).second) return;
    if (auto da = String(field.getKey("/DA")))
      field.replaceKey("/DA", Object::newString(RenameFonts(*da, renamed_fonts_)));
    for (const Object& kid : ArrayItems(field.getKey("/Kids")))
      RenameFontsBelow(kid, visited, depth + 1);
  }

  // A widget without its page gets the page it is on.
  static void SetWidgetPages(Merge& merge) {
    for (Object page : merge.page_copies)
      for (Object annotation : ArrayItems(page.getKey("/Annots")))
        if (annotation.isDictionary() && IsName(annotation.getKey("/Subtype"), "/Widget") &&
            !annotation.getKey("/P").isDictionary())
          annotation.replaceKey("/P", page);
  }

  std::size_t form_ticket_ = 0;
  std::vector<std::size_t> field_tickets_;
  Object document_form_;
  std::vector<std::optional<std::string>> new_names_;
  // What the added file's form gives its fields by default, where the
  // document's form gives otherwise.
  std::vector<std::string> form_defaults_;
  // By category of the default resources: (the added file's key, its key
  // in the merged resources).
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> resources_;
  std::map<std::string, std::string> renamed_fonts_;
};

}  // namespace

std::unique_ptr<MergeStep> FormStep() { return std::make_unique<FormMerge>(); }

}  // namespace dosu
