#include "command_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tool {

bool ParseArguments(int argc, char** argv, int first, const std::vector<OptionSpec>& specs,
                    Arguments& arguments, std::string& why) {
  bool options_ended = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      arguments.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      arguments.help = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
    const OptionSpec* option = nullptr;
    for (const OptionSpec& candidate : specs)
      if (candidate.name == name) option = &candidate;
    if (arg.compare(0, 2, "--") != 0 || !option) {
      why = "unknown option " + arg;
      return false;
    }
    if (!option->takes_value) {
      if (equals != std::string::npos) {
        why = "--" + name + " takes no value";
        return false;
      }
      arguments.flags.insert(name);
    } else if (equals != std::string::npos) {
      arguments.values[name] = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      arguments.values[name] = argv[++i];
    } else {
      why = "--" + name + " needs a value";
      return false;
    }
  }
  return true;
}

int UsageError(const std::string& command, const char* help, const std::string& why) {
  const char* end = std::strchr(help, '\n');
  const int usage_length = static_cast<int>(end ? end - help : std::strlen(help));
  std::fprintf(stderr, "vavedad %s: %s\n%.*s\n'vavedad %s --help' says more.\n", command.c_str(),
               why.c_str(), usage_length, help, command.c_str());
  return kUsageError;
}

bool ParseInt(const std::string& text, int& value) {
  if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return false;
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseBox(const std::string& text, int& width, int& height) {
  const std::size_t x = text.find_first_of("xX");
  return x != std::string::npos && ParseInt(text.substr(0, x), width) &&
         ParseInt(text.substr(x + 1), height);
}

}  // namespace tool
