// A double of DOSU whose three functions record how they were called and
// return the codes a test chooses. Linked in the real library's place.
#ifndef VAVEDAD_TESTING_DOUBLES_DOSU_DOUBLE_H
#define VAVEDAD_TESTING_DOUBLES_DOSU_DOUBLE_H

#include <string>
#include <vector>

namespace dosu_double {

struct Script {
  int open_result = 0;
  int add_result = 0;
  int close_result = 0;
  // Bytes DOSU_close writes over the opened file before it returns, as a
  // library that wrote and then failed might (empty: writes nothing).
  std::string close_writes;
  // A library that merges: DOSU_open refuses a file that does not begin
  // with "%PDF" (DOSU_E_NOT_PDF), and DOSU_close writes the opened file's
  // bytes and then the added file's over the opened file. Calls may then
  // come from several threads at once.
  bool merges = false;
};

struct Record {
  std::vector<std::string> calls;  // "open", "add", "close", in order
  std::string opened_path;
  int opened_mode = -1;
  std::string added_path;
  // What the added file and the opened file held when DOSU_addPDF ran.
  std::string added_bytes;
  std::string opened_bytes;
};

// Sets what the next calls do and clears the record.
void Reset(const Script& script);
// The record of the calls since; with `merges`, that of the last call.
const Record& Recorded();

}  // namespace dosu_double

#endif  // VAVEDAD_TESTING_DOUBLES_DOSU_DOUBLE_H
