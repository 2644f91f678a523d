/*
 * Fakes the three DOSU entry points, which share one script and one record in file-level
 * variables. A test calls Reset, runs the code that uses DOSU, then looks at Recorded. The record
 * keeps growing until the next Reset, and Recorded returns a reference to it, so a later Reset or
 * call changes what that reference shows.
 */
#include "pdf/dosu_double.h"

#include <fstream>
#include <iterator>

#include "dosu/dosu.h"

namespace dosu_double {
namespace {

Script g_script;
Record g_record;
int g_document;  // what the handle points to

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void Reset(const Script& script) {
  g_script = script;
  g_record = Record();
}

const Record& Recorded() { return g_record; }

}  // namespace dosu_double

using namespace dosu_double;

extern "C" {

int DOSU_open(const char* path, int mode, DOSU_HANDLE* handle) noexcept {
  g_record.calls.push_back("open");
  g_record.opened_path = path;
  g_record.opened_mode = mode;
  *handle = g_script.open_result == 0 ? &g_document : nullptr;
  return g_script.open_result;
}

int DOSU_addPDF(DOSU_HANDLE handle, const char* path) noexcept {
  // A handle other than the one DOSU_open gave out is noted in the call list, so the test's
  // comparison of that list fails.
  g_record.calls.push_back(handle == &g_document ? "add" : "add with a bad handle");
  g_record.added_path = path;
  g_record.added_bytes = Slurp(path);
  // Both files are read during the call, since DOSU_close may overwrite the opened one. A file
  // that can't be opened reads as empty.
  g_record.opened_bytes = Slurp(g_record.opened_path);
  return g_script.add_result;
}

int DOSU_close(DOSU_HANDLE* handle) noexcept {
  g_record.calls.push_back(*handle == &g_document ? "close" : "close with a bad handle");
  *handle = nullptr;
  if (!g_script.close_writes.empty()) {
    std::ofstream out(g_record.opened_path, std::ios::binary | std::ios::trunc);
    out << g_script.close_writes;
  }
  return g_script.close_result;
}

}  // extern "C"
