/*
 * Compares PDF objects by content and reports qpdf's warnings, a failed allocation among them. A
 * comparison is one recursive walk over both objects at once; the object count, the byte count and
 * the set of pairs met are shared by the whole walk, so a Comparison serves a single call of
 * SameContent.
 */
#include "dosu/merge/objects.h"

#include <cstring>
#include <new>
#include <set>
#include <utility>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>

namespace dosu {
namespace {

class Comparison {
 public:
  bool Same(Object a, Object b, int depth = 0) {
    // The count covers the whole walk: the 10,001st call of Same gives false, even for equal
    // objects.
    if (--objects_left_ < 0 || depth > kMaxDepth) return false;
    if (a.isIndirect() && b.isIndirect()) {
      // A pair met again is being compared further up: equal unless that
      // comparison finds otherwise.
      if (!pairs_.insert({a.getObjGen(), b.getObjGen()}).second) return true;
    }
    if (a.getTypeCode() != b.getTypeCode()) return false;
    if (a.isArray()) {
      int n = a.getArrayNItems();
      if (n != b.getArrayNItems()) return false;
      for (int i = 0; i < n; ++i)
        if (!Same(a.getArrayItem(i), b.getArrayItem(i), depth + 1)) return false;
      return true;
    }
    if (a.isDictionary()) return SameDictionary(a, b, depth);
    if (a.isStream()) {
      if (!SameDictionary(a.getDict(), b.getDict(), depth)) return false;
      auto data_a = a.getRawStreamData();
      auto data_b = b.getRawStreamData();
      std::size_t size = data_a->getSize();
      if (size != data_b->getSize()) return false;
      bytes_left_ -= static_cast<long long>(size);
      if (bytes_left_ < 0) return false;
      // memcmp may not be given a null pointer even for no bytes, so empty data is settled first.
      return size == 0 || std::memcmp(data_a->getBuffer(), data_b->getBuffer(), size) == 0;
    }
    // Scalars are equal when written alike, so the reals 1.0 and 1.00 differ.
    return a.unparseBinary() == b.unparseBinary();
  }

 private:
  bool SameDictionary(Object a, Object b, int depth) {
    auto keys_a = a.getKeys();
    if (keys_a != b.getKeys()) return false;
    for (const auto& key : keys_a)
      if (!Same(a.getKey(key), b.getKey(key), depth + 1)) return false;
    return true;
  }

  // Resources are compared, not documents: a font with its embedded file is
  // well within these.
  static constexpr int kMaxDepth = 64;
  long long objects_left_ = 10000;
  long long bytes_left_ = 4 << 20;
  // A pair whose comparison has ended was equal, since one false ends the whole walk.
  std::set<std::pair<QPDFObjGen, QPDFObjGen>> pairs_;
};

}  // namespace

// *any is never cleared here, so one flag can gather over several calls; the caller sets it to
// false first.
bool TakeWarnings(QPDF& pdf, bool* any) {
  bool memory = false;
  for (const QPDFExc& warning : pdf.getWarnings()) {
    *any = true;
    if (warning.getMessageDetail().find("bad_alloc") != std::string::npos) memory = true;
  }
  return memory;
}

void ThrowIfOutOfMemory(QPDF& pdf, bool* any) {
  if (TakeWarnings(pdf, any)) throw std::bad_alloc();
}

bool SameContent(const Object& a, const Object& b) {
  try {
    return Comparison().Same(a, b);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Stream data that cannot be read is no proof of equality.
    return false;
  }
}

}  // namespace dosu
