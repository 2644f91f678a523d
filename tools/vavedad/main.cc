// vavedad: the library's operations from the command line, one subcommand
// for each, as a host calls them.
#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "commands.h"

namespace {

struct Subcommand {
  const char* name;
  const char* arguments;  // the line of the tool's help: the arguments
  const char* summary;    // and what the command does
  const char* help;
  int (*run)(int argc, char** argv);
};

const Subcommand kSubcommands[] = {
    {"merge", "merge SOURCE.pdf TARGET.pdf", "merge SOURCE into TARGET in place (AddPDF)",
     tool::kMergeHelp, tool::RunMerge},
    {"jpeg", "jpeg SOURCE DEST.jpg [OPTIONS]", "convert an image file to JPEG (EncodeJPEG_Main)",
     tool::kJpegHelp, tool::RunJpeg},
    {"bmp", "bmp SOURCE.bmp DEST.bmp [OPTIONS]", "fit and re-stamp a 24-bit BMP (SaveBMP)",
     tool::kBmpHelp, tool::RunBmp},
};

void PrintHelp(std::FILE* out) {
  std::fputs(
      "usage: vavedad COMMAND ARGUMENTS...\n"
      "\n"
      "Exports images and documents with the vavedad library, one operation a\n"
      "command:\n",
      out);
  for (const Subcommand& command : kSubcommands)
    std::fprintf(out, "  %-34s %s\n", command.arguments, command.summary);
  std::fputs(
      "\n"
      "'vavedad COMMAND --help' describes a command; 'vavedad --version' prints\n"
      "the version. Each command prints its operation's result, with its code and\n"
      "what it means. Exit status: 0 when the operation succeeded, 1 when it\n"
      "failed, 2 on a usage error.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(stderr);
    return tool::kUsageError;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    // "vavedad help COMMAND" is "vavedad COMMAND --help".
    for (const Subcommand& command : kSubcommands)
      if (argc > 2 && std::strcmp(argv[2], command.name) == 0) {
        std::fputs(command.help, stdout);
        return tool::kSucceeded;
      }
    PrintHelp(stdout);
    return tool::kSucceeded;
  }
  if (first == "--version") {
    std::printf("vavedad %s\n", VAVEDAD_VERSION);
    return tool::kSucceeded;
  }
  for (const Subcommand& command : kSubcommands)
    if (first == command.name) return command.run(argc - 1, argv + 1);
  std::fprintf(stderr, "vavedad: no command %s\n\n", first.c_str());
  PrintHelp(stderr);
  return tool::kUsageError;
}
