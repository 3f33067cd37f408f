// Runs one of the built programs as a process of its own, as a script or an operator would:
// no shell between, standard input from /dev/null, standard output and error into files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::test {

struct ProgramOptions {
  std::vector<std::string> environment;  // NAME=VALUE, each in place of the test's own NAME
  std::string outFile;                   // where standard output goes ("": the test's own)
  std::string errFile;                   // where standard error goes ("": the test's own)
};

// A started process; pid -1 when it could not be started.
struct StartedProgram {
  pid_t pid = -1;
  std::string outFile;
  std::string errFile;
};

// `arguments` starts with the program's path.
StartedProgram StartProgram(const std::vector<std::string>& arguments, const ProgramOptions& options = {});
// Waits for it to end: its exit status, -1 when it was not started or a signal ended it.
int WaitProgram(const StartedProgram& started);

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the program, waits for it, and reads what it wrote; the output files live in a
// folder of their own that is removed afterwards.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});

// The path of a program on the PATH (as a shell finds it), "" when there is none: for tests that
// use a tool the machine may lack.
std::string ProgramOnPath(const std::string& name);

// The whole of a file, "" when it cannot be read.
std::string FileText(const std::string& path);

}  // namespace kv::test
