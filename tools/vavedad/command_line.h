// The arguments of one subcommand: its paths in order, and its options
// (--name VALUE, --name=VALUE, or a --flag), each checked against the
// subcommand's list. "--" ends the options, for paths that begin with '-'.
#ifndef VAVEDAD_TOOLS_VAVEDAD_COMMAND_LINE_H
#define VAVEDAD_TOOLS_VAVEDAD_COMMAND_LINE_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tool {

// The tool's exit status.
enum ExitStatus {
  kSucceeded = 0,   // the operation succeeded
  kFailed = 1,      // the operation, or reading its input, failed
  kUsageError = 2,  // the command line is wrong
};

struct OptionSpec {
  std::string name;  // without the leading "--"
  bool takes_value;
};

struct Arguments {
  std::vector<std::string> paths;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool help = false;  // --help or -h
};

// Parses argv[first..argc). Returns false, with why, on an option the list
// does not have, or one that lacks its value.
bool ParseArguments(int argc, char** argv, int first, const std::vector<OptionSpec>& specs,
                    Arguments& arguments, std::string& why);

// Prints "vavedad COMMAND: why", then the usage line of help (its first
// line) and where to read more, to stderr. Returns kUsageError.
int UsageError(const std::string& command, const char* help, const std::string& why);

// A whole decimal integer that fits an int, or false.
bool ParseInt(const std::string& text, int& value);

// "WxH" as two such integers, or false.
bool ParseBox(const std::string& text, int& width, int& height);

}  // namespace tool

#endif  // VAVEDAD_TOOLS_VAVEDAD_COMMAND_LINE_H
