// The tool's subcommands, one for each operation of CFileExporter. Each
// takes the arguments after its name and returns the exit status (see
// ExitStatus); its help is the text --help prints, the first line its usage.
#ifndef VAVEDAD_TOOLS_VAVEDAD_COMMANDS_H
#define VAVEDAD_TOOLS_VAVEDAD_COMMANDS_H

namespace tool {

extern const char kMergeHelp[];
int RunMerge(int argc, char** argv);  // argv[0] is "merge"

extern const char kJpegHelp[];
int RunJpeg(int argc, char** argv);

extern const char kBmpHelp[];
int RunBmp(int argc, char** argv);

}  // namespace tool

#endif  // VAVEDAD_TOOLS_VAVEDAD_COMMANDS_H
