// The headless driver from arguments to exit status: check everything, then load, connect and run.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "steps.h"

namespace kv::nbcal {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the module, a scenario, the trace file or the gauge cannot be opened
inline constexpr int kExitUsage = 2;    // nothing was run

// Steps that need the simulated gauge, with a real one: the usage error, else "".
std::string CheckStepsForGauge(const std::vector<Step>& steps, bool simulated);

// Runs nbcal with the arguments after the program name. Events go to `out`, diagnostics
// (one line each) to `err`.
int RunDriver(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace kv::nbcal
