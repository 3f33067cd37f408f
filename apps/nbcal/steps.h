// The operator steps of a headless run: parsed from the command line and checked before anything runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/panel.h"
#include "platform/clock.h"
#include "records/model/limit.h"

namespace kv::nbcal {

// End: the pack is done; no step after it runs (a run from standard input needs it).
enum class StepKind { Show, Set, Check, Uncheck, Click, Tab, Wait, Tick, Bench, Call, Verify, Measure, Load, End };

// The public members of NBCal a `call` step reaches.
enum class Member {
  Caption,
  TargetAddress,  // let with an argument, get without
  KyMAC,
  TargetInfo,
  GetConfigSection,
  ReadandDisplayAllDeviceDataonDisplay,
  AlignTemperatureControls,
  EnterCalibrationMode,
  ExitCalibrationMode,
};

// The longest wait one step may ask for; a longer one would keep a virtual-time run
// busy delivering ticks for a very long time.
inline constexpr double kMaxWaitSeconds = kSecondsPerDay;

// The measured values a `verify` step checks, and the panel box each is read from.
enum class Measured { Voltage, Temp0, Temp1, Current };
struct MeasuredInfo {
  std::string_view name;  // voltage, temp0, temp1, current
  std::string_view box;   // txtCalMeasVoltage(0), ...
};
const MeasuredInfo& Info(Measured measured);

// NAME=LIMITS of a verify step: the value read from the measured box must lie within the limit
// (written as in a limits file of `calrec report --limits`).
struct MeasuredLimit {
  Measured measured = Measured::Voltage;
  records::Limit limit;
};

struct Step {
  StepKind kind = StepKind::Show;
  std::string written;    // the step as given, for diagnostics
  std::string name;       // control name (set, check, uncheck, click), bench key, member name, role (measure)
  std::string text;       // typed text, bench value, text argument of a member
  std::int16_t number = 0;  // tab index, number argument of a member
  bool hasArgument = false;  // call: an argument was given
  Member member = Member::Caption;
  double seconds = 0.0;   // wait
  std::vector<MeasuredLimit> limits;  // verify
  // load: the pack current to set (0: off), how close its read-back must come and how long it may take
  double milliamperes = 0.0;
  double toleranceMa = 10.0;
  double timeoutSeconds = 5.0;
};

struct StepList {
  std::vector<Step> steps;
  std::string error;  // empty when every step parsed
};

// Parses the words after the options into steps. Bench keys and values are checked
// against the simulated bench's keys; control names are checked by CheckControls.
StepList ParseSteps(const std::vector<std::string>& words);

// Checks every step that names a control, or a tab, against the panel's controls:
// its kind, and for text boxes the lock and the maximum length. "" when all fit.
std::string CheckControls(const std::vector<Step>& steps, const std::vector<Control>& controls);

// What the help text lists, one example per step.
std::string StepHelp();

}  // namespace kv::nbcal
