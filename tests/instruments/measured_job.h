// The calibration job whose actual values and load come from the bench's instruments, and the
// output lines nbcal printed, as the whole-run instrument tests use them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kv::test {

// The four calibrations with the load and the actual values from the bench's instruments.
inline constexpr const char* kMeasuredJob = R"(load off
tab 1
click btnCalCCCounter
click btnBoardOffset
load current=-2000
measure current
click btnPackCurrent
tab 0
check chkVoltageCal
measure voltage
check chkTemp(0)
check chkTemp(1)
measure temperature
click btnCalibrate
)";

// The lines of `text` that start with `start`.
inline std::vector<std::string> LinesStarting(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) == 0) lines.push_back(line);
  }
  return lines;
}

}  // namespace kv::test
