/*
 * Stands in for the PDF library in tests: each DOSU call records itself in g_record and answers as
 * g_script says, under g_mutex. Without merging, the handle is the address of g_document and the
 * codes are the script's. With merging, open loads the file into a heap Merge, add appends the
 * second file's bytes to it, and close writes the result back and frees it, so each successful
 * open needs exactly one close.
 */
#include "testing/doubles/dosu_double.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "dosu/dosu.h"

namespace dosu_double {
namespace {

std::mutex g_mutex;
Script g_script;
Record g_record;
int g_document;  // what the handle points to when the library does not merge

// An open document of a library that merges.
struct Merge {
  std::string path;
  std::string bytes;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Spill(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes the buffered bytes, so a write that fails only then still shows in the
  // stream's state.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

void Reset(const Script& script) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_script = script;
  g_record = Record();
}

const Record& Recorded() { return g_record; }

}  // namespace dosu_double

using dosu_double::g_document;
using dosu_double::g_mutex;
using dosu_double::g_record;
using dosu_double::g_script;
using dosu_double::Merge;
using dosu_double::Slurp;
using dosu_double::Spill;

extern "C" {

int DOSU_open(const char* path, int mode, DOSU_HANDLE* handle) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_record.calls.push_back("open");
  g_record.opened_path = path;
  g_record.opened_mode = mode;
  if (g_script.merges) {
    const std::string bytes = Slurp(path);
    // A file shorter than four bytes, or one Slurp could not open, compares unequal and is refused
    // too.
    if (bytes.compare(0, 4, "%PDF") != 0) {
      *handle = nullptr;
      return DOSU_E_NOT_PDF;
    }
    // A test double: a test short of memory ends there.
    *handle = new Merge{path, bytes};  // NOLINT(bugprone-unhandled-exception-at-new)
    return DOSU_OK;
  }
  *handle = g_script.open_result == 0 ? &g_document : nullptr;
  return g_script.open_result;
}

int DOSU_addPDF(DOSU_HANDLE handle, const char* path) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_record.added_path = path;
  g_record.added_bytes = Slurp(path);
  if (g_script.merges) {
    g_record.calls.push_back("add");
    static_cast<Merge*>(handle)->bytes += g_record.added_bytes;
    return DOSU_OK;
  }
  g_record.calls.push_back(handle == &g_document ? "add" : "add with a bad handle");
  // Read now, as DOSU_close may overwrite the file with close_writes.
  g_record.opened_bytes = Slurp(g_record.opened_path);
  return g_script.add_result;
}

int DOSU_close(DOSU_HANDLE* handle) noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_script.merges) {
    g_record.calls.push_back("close");
    Merge* merge = static_cast<Merge*>(*handle);
    *handle = nullptr;
    const bool written = Spill(merge->path, merge->bytes);
    delete merge;
    return written ? DOSU_OK : DOSU_E_WRITE;
  }
  g_record.calls.push_back(*handle == &g_document ? "close" : "close with a bad handle");
  *handle = nullptr;
  if (!g_script.close_writes.empty()) Spill(g_record.opened_path, g_script.close_writes);
  return g_script.close_result;
}

}  // extern "C"
