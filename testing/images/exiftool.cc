/*
 * Runs exiftool as a child process with its output sent to a temporary file beside the input,
 * waits for it, and parses the lines into a map. A failed run gives a reading that is not
 * available and has no tags.
 */
#include "testing/images/exiftool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "testing/test_util.h"

extern char** environ;

namespace testutil {

ExiftoolReading ReadWithExiftool(const std::string& path) {
  ExiftoolReading reading;
  const std::string out = path + ".exiftool";
  // -args writes "-Group:Tag=value" lines; -a keeps duplicate tags.
  std::vector<std::string> args = {"exiftool", "-args", "-G1", "-n", "-a", path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool spawned = posix_spawnp(&pid, "exiftool", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned) waitpid(pid, &status, 0);
  const Bytes text = ReadFile(out);
  std::remove(out.c_str());
  // A status still at 0 would pass for a clean exit, so a failed spawn is tested separately.
  if (!spawned || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return reading;
  std::istringstream lines(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (line.size() < 2 || line[0] != '-' || equals == std::string::npos) continue;
    // The first '=' splits the line, so a value may contain more of them: "-IFD0:XResolution=300"
    // gives "IFD0:XResolution" and "300". Of duplicate names, emplace keeps the first.
    reading.tags.emplace(line.substr(1, equals - 1), line.substr(equals + 1));
  }
  reading.available = true;
  return reading;
}

}  // namespace testutil
