// The headless driver's command line: options, the gauge to drive, and the words that make the steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::nbcal {

enum class GaugeKind { Simulated, I2c };

struct GaugeChoice {
  GaugeKind kind = GaugeKind::Simulated;
  std::string path;  // the scenario file (empty: the default bench) or the i2c-dev node
};

struct Options {
  std::string appDir;  // empty: the folder that holds the executable
  GaugeChoice gauge;
  std::optional<std::uint8_t> address;  // 7-bit bus address of a real gauge
  bool realTime = false;
  std::optional<std::string> traceFile;  // "-": standard output
  bool printPanel = false;
  bool printContext = false;
  bool printDataFlash = false;
  bool noShow = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> stepWords;  // everything after the options
};

struct CommandLine {
  Options options;
  std::string error;  // non-empty: a usage error, one line
};

// Parses the arguments after the program name. Options come before the steps.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// "sim", "sim:FILE" or "i2c:/dev/i2c-N".
std::optional<GaugeChoice> ParseGaugeChoice(std::string_view text, std::string* error);

// The --version text: "nbcal <version>".
std::string VersionText();

// The --help text: the options, every step with an example, the output lines and exit codes.
std::string HelpText();

}  // namespace kv::nbcal
