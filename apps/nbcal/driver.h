// The headless driver from arguments to exit status: check everything, then load, connect and run.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "steps.h"

namespace kv {
class SimulatedGauge;
}

namespace kv::nbcal {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the module, a scenario, the trace file or the gauge cannot be opened;
                                        // output was lost; or the gauge was left in calibration mode
inline constexpr int kExitUsage = 2;    // nothing was run
inline constexpr int kExitVerifyFailed = 3;  // every step ran, and a verify step failed
inline constexpr int kExitCalibrationFailed = 4;  // every step ran, and a calibration's last attempt failed
// A run ended by signal N exits with 128 + N.

// Steps that need the simulated gauge, with a real one: the usage error, else "".
std::string CheckStepsForGauge(const std::vector<Step>& steps, bool simulated);

// Runs nbcal with the arguments after the program name. Events go to `out`, diagnostics
// (one line each) to `err`. SIGINT, SIGTERM and SIGHUP are caught and SIGPIPE ignored while the
// gauge is connected; the dispositions before the call are restored on return.
// `inspect`, for checks that run the driver in-process: called with the simulated gauge as the
// run leaves it, however the run ended, before RunDriver returns.
using GaugeInspector = std::function<void(const SimulatedGauge&)>;
int RunDriver(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
              const GaugeInspector& inspect = {});

}  // namespace kv::nbcal
