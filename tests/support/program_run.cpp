// Running a built program from a test.
#include "support/program_run.h"

#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "support/temp_dir.h"

// Starts a built program with posix_spawn. Its standard input is /dev/null, its output and error
// optionally go to files, and its environment is the test's own with overrides. WaitProgram reaps
// the process and turns its status into an exit code. RunProgram captures the output in a
// temporary directory and reads it back with FileText. ProgramOnPath finds an executable by
// searching PATH.
extern char** environ;

namespace kv::test {

namespace {

// The test's environment with each NAME=VALUE of `changes` in place of its own NAME.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  // Overrides come first. Names are compared with their '=' included, so "PATH=VALUE" replaces
  // PATH but not an entry such as PATHX.
  std::vector<std::string> result = changes;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    const bool changed = std::ranges::any_of(
        changes, [&](const std::string& change) { return std::string_view(change).substr(0, change.find('=') + 1) == name; });
    if (!changed) result.emplace_back(entry);
  }
  return result;
}

}  // namespace

StartedProgram StartProgram(const std::vector<std::string>& arguments, const ProgramOptions& options) {
  StartedProgram started{-1, options.outFile, options.errFile};
  // With no arguments nothing is spawned; pid stays -1, so WaitProgram then returns -1.
  if (arguments.empty()) return started;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  for (const auto& [fd, path] : {std::pair{1, &options.outFile}, {2, &options.errFile}}) {
    // An empty path leaves that descriptor inherited from the test process.
    if (!path->empty()) posix_spawn_file_actions_addopen(&actions, fd, path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // Copies are needed because posix_spawn takes non-const char pointers. posix_spawn does not
  // search PATH, so arguments[0] must be a path, such as one from ProgramOnPath.
  std::vector<std::string> argumentText = arguments;
  std::vector<char*> argv;
  for (auto& a : argumentText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environmentText = EnvironmentWith(options.environment);
  std::vector<char*> env;
  for (auto& e : environmentText) env.push_back(e.data());
  env.push_back(nullptr);
  if (posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) started.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

int WaitProgram(const StartedProgram& started) {
  int status = 0;
  // -1 also covers a child killed by a signal rather than exiting.
  if (started.pid < 0 || waitpid(started.pid, &status, 0) != started.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  // The folder lives until return, so both output files are read before it is removed.
  const TempDir folder("kv_program_");
  const StartedProgram started =
      StartProgram(arguments, ProgramOptions{environment, folder.root() + "out", folder.root() + "err"});
  ProgramRun run;
  run.status = WaitProgram(started);
  run.out = FileText(started.outFile);
  run.err = FileText(started.errFile);
  return run;
}

std::string ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // The <= bound also tries an empty last entry: "/usr/bin:" tries "/usr/bin/name" and then
  // "/name". If no entry is executable, the result is an empty string.
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

std::string FileText(const std::string& path) {
  // Binary mode keeps the program's output byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kv::test
