// The headless driver's command line: options, the gauge to drive, and the words that make the steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/gauge_choice.h"
#include "instruments/instrument_choice.h"

namespace kv::nbcal {

// Who and what a run is about: the `run` line, and what a record of the run carries.
struct RunIdentity {
  std::string dut;           // the pack's serial number or barcode; may be empty
  std::string station;       // default: the host name
  std::string operatorName;  // default: the user name
  std::string gauge;         // the --gauge text: sim, sim:FILE or i2c:/dev/i2c-N
};

struct Options {
  std::string appDir;  // empty: the folder that holds the executable
  GaugeChoice gauge;  // --gauge and --address
  bool realTime = false;
  std::optional<std::string> traceFile;  // "-": standard output
  bool printPanel = false;
  bool printContext = false;
  bool printDataFlash = false;
  bool noShow = false;
  bool checkBus = false;
  bool traceBus = false;  // --trace-bus: the trace shows each ioctl of the i2c bus too  // --check-bus: the bridge check of the i2c bus instead of a run
  bool help = false;
  bool version = false;
  bool controls = false;  // --controls: the map of the panel's controls instead of a run
  std::optional<std::string> stepsFile;  // --steps: read steps from it after the command line's; "-": standard input
  std::optional<std::string> dut;
  std::optional<std::string> station;
  std::optional<std::string> operatorName;
  std::string gaugeText = "sim";  // --gauge as given
  std::optional<std::string> recordsPath;  // --records; none: the default place
  bool noRecords = false;                  // --no-records
  std::optional<std::string> uploadUrl;    // --upload; none: the [records] setting of Tessaro.ini
  std::vector<instruments::InstrumentChoice> instruments;  // --instrument ROLE=DRIVER, in the order given
  std::vector<std::string> stepWords;  // everything after the options
};

// The run's identity: the options' values, the host and user names where they were not given.
RunIdentity IdentifyRun(const Options& options);

// A run that names who or what it is about, or reads its steps with --steps, starts its output with
// the `run` line.
bool PrintsRunLine(const Options& options);

struct CommandLine {
  Options options;
  std::string error;  // non-empty: a usage error, one line
};

// Parses the arguments after the program name. Options come before the steps.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The --version text: "nbcal <version>".
std::string VersionText();

// The --help text: the options, every step with an example, the output lines and exit codes.
std::string HelpText();

}  // namespace kv::nbcal
