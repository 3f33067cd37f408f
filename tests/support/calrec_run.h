// calrec run in-process on a records location: its exit status and what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "calrec.h"

namespace kv::test {

struct CalrecRun {
  int status = -1;
  std::string out;
  std::string err;
};

// `calrec --records RECORDS ARGUMENTS...`, with nothing on standard input.
inline CalrecRun RunCalrecOn(const std::string& records, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--records", records});
  std::istringstream in;
  std::ostringstream out, err;
  CalrecRun run;
  run.status = calrec::RunCalrec(arguments, in, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace kv::test
