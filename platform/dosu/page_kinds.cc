/*
 * Tells pages from other objects by tokenizing an object's bytes in the file. Open gathers offsets
 * from the cross-reference table; IsPage seeks to one, checks the object's header and walks its
 * keys, with SkipValue passing over each value. They share the input's position and one token of
 * lookahead, so calls on one PageKinds must not overlap.
 */
#include "dosu/page_kinds.h"

#include <cstdio>
#include <new>

#include "dosu/file_input.h"

namespace dosu {

std::unique_ptr<PageKinds> PageKinds::Open(QPDF& pdf, const std::string& path) {
  std::shared_ptr<FileInput> input = FileInput::Open(path);
  if (!input) return nullptr;
  std::map<QPDFObjGen, qpdf_offset_t> offsets;
  // Type 1 entries lie in the file at an offset of their own. Objects in object streams are left
  // out, so IsPage finds no offset for them and answers false.
  for (const auto& [og, entry] : pdf.getXRefTable())
    if (entry.getType() == 1) offsets.emplace(og, entry.getOffset());
  const qpdf_offset_t header = HeaderOffset(*input);
  return std::unique_ptr<PageKinds>(new PageKinds(input, header, std::move(offsets)));
}

QPDFTokenizer::Token PageKinds::Next() {
  if (ahead_) {
    QPDFTokenizer::Token token = std::move(*ahead_);
    ahead_.reset();
    return token;
  }
  // The last argument makes a bad token come back as tt_bad instead of throwing.
  return tokenizer_.readToken(input_, "page tree", true);
}

bool PageKinds::SkipValue(const QPDFTokenizer::Token& first) {
  switch (first.getType()) {
    case QPDFTokenizer::tt_array_open:
    case QPDFTokenizer::tt_dict_open: {
      for (int depth = 1; depth > 0;) {
        const QPDFTokenizer::Token token = Next();
        switch (token.getType()) {
          case QPDFTokenizer::tt_array_open:
          case QPDFTokenizer::tt_dict_open:
            // Deeper than qpdf parses is no plain page.
            if (++depth > 500) return false;
            break;
          case QPDFTokenizer::tt_array_close:
          case QPDFTokenizer::tt_dict_close:
            --depth;
            break;
          case QPDFTokenizer::tt_bad:
          case QPDFTokenizer::tt_eof:
          case QPDFTokenizer::tt_brace_open:
          case QPDFTokenizer::tt_brace_close:
            return false;
          case QPDFTokenizer::tt_word:
            // The only word a plain value holds is the R of a reference. Any other, such as
            // endobj, shows that the container was never closed, and stops the skip from running
            // into the next object.
            if (!token.isWord("R")) return false;
            break;
          default:
            if (!token.getErrorMessage().empty()) return false;
            break;
        }
      }
      return true;
    }
    case QPDFTokenizer::tt_integer: {
      // An integer, or the first of a reference's three tokens.
      QPDFTokenizer::Token second = Next();
      // In "/Rotate 90 /Type" the second token is the next key and is kept for Next. In "/Parent 3
      // 0 R" it is the generation, and R must follow.
      if (!second.isInteger()) {
        ahead_ = std::move(second);
        return true;
      }
      return Next().isWord("R");
    }
    case QPDFTokenizer::tt_name:
    case QPDFTokenizer::tt_string:
    case QPDFTokenizer::tt_real:
    case QPDFTokenizer::tt_bool:
    case QPDFTokenizer::tt_null:
      return first.getErrorMessage().empty();
    default:
      return false;
  }
}

bool PageKinds::IsPage(QPDFObjectHandle entry) {
  if (!entry.isIndirect()) return false;
  auto offset = offsets_.find(entry.getObjGen());
  if (offset == offsets_.end()) return false;
  try {
    // A token left from an entry that was given up halfway would otherwise be read as this
    // object's number.
    ahead_.reset();
    input_->seek(header_ + offset->second, SEEK_SET);
    // Declarators are initialized from left to right, so the three reads follow the file's order.
    const QPDFTokenizer::Token number = Next(), generation = Next(), keyword = Next();
    // A wrong offset may land on another object, so the numbers must match the entry's, as text:
    // "07" is not 7.
    if (!number.isInteger() || !generation.isInteger() || !keyword.isWord("obj") ||
        number.getValue() != std::to_string(entry.getObjGen().getObj()) ||
        generation.getValue() != std::to_string(entry.getObjGen().getGen()) ||
        Next().getType() != QPDFTokenizer::tt_dict_open)
      return false;
    for (;;) {
      const QPDFTokenizer::Token key = Next();
      if (key.getType() == QPDFTokenizer::tt_dict_close) break;
      if (key.getType() != QPDFTokenizer::tt_name || !key.getErrorMessage().empty() ||
          key.getValue() == "/Kids" || !SkipValue(Next()))
        return false;
    }
    // A dictionary, not a stream's.
    return Next().isWord("endobj");
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace dosu
