// The headless driver from arguments to exit status: check everything, then load, connect and run.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "exit_status.h"
#include "steps.h"

namespace kv {
class SimulatedGauge;
}

namespace kv::nbcal {

using kv::kExitCalibrationFailed;
using kv::kExitFailure;
using kv::kExitOk;
using kv::kExitUsage;
using kv::kExitVerifyFailed;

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
