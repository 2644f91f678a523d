// vavedad merge SOURCE TARGET: AddPDF(SOURCE, TARGET).
#include <cstdio>
#include <string>

#include <vavedad/vavedad.h>

#include "command_line.h"
#include "commands.h"
#include "result_words.h"

namespace tool {

const char kMergeHelp[] =
    "usage: vavedad merge SOURCE.pdf TARGET.pdf\n"
    "\n"
    "Merges SOURCE into TARGET in place (AddPDF): TARGET then holds the pages\n"
    "of SOURCE, then the pages it held before. SOURCE is not changed. When the\n"
    "merge fails, TARGET keeps its former bytes.\n"
    "\n"
    "Prints AddPDF's result, its code and what it means. Exit status 0 when\n"
    "merged, 1 when not, 2 on a usage error.\n";

int RunMerge(int argc, char** argv) {
  Arguments arguments;
  std::string why;
  if (!ParseArguments(argc, argv, 1, {}, arguments, why))
    return UsageError("merge", kMergeHelp, why);
  if (arguments.help) {
    std::fputs(kMergeHelp, stdout);
    return kSucceeded;
  }
  if (arguments.paths.size() != 2)
    return UsageError("merge", kMergeHelp, "needs a SOURCE and a TARGET");

  std::string source = arguments.paths[0];
  std::string target = arguments.paths[1];
  CFileExporter exporter;
  const int result = exporter.AddPDF(&source[0], &target[0]);
  std::printf("AddPDF %s: %s\n", target.c_str(),
              Describe(result, MergeResultWords(result)).c_str());
  return result == VAVEDAD_ADDPDF_OK ? kSucceeded : kFailed;
}

}  // namespace tool
