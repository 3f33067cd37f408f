// What the control is doing.
#include "activity.h"

#include <cstdio>

namespace kv {

std::string_view OperationText(Operation operation) {
  switch (operation) {
    case Operation::StartUp: return "starting up";
    case Operation::Reading: return "reading";
    case Operation::CcOffset: return "calibrating CC offset";
    case Operation::BoardOffset: return "calibrating board offset";
    case Operation::PackCurrent: return "calibrating pack current";
    case Operation::VoltageTemperature: return "calibrating voltage/temperature";
  }
  // Reached only for a value outside the listed operations; the caller then gets empty text.
  return {};
}

void Activity::Begin(double now) {
  // A second Begin while an operation runs changes nothing, so the start time and any announced
  // operation stay as they were.
  if (current_) return;
  // An announcement is used once and then cleared; with none pending, the operation counts as a
  // reading.
  current_ = announced_.value_or(Operation::Reading);
  announced_.reset();
  started_ = now;
}

std::optional<Operation> Activity::End() {
  std::optional<Operation> ended = current_;
  current_.reset();
  return ended;
}

std::string Activity::Describe(double now) const {
  if (!current_) return inCalibrationMode_ ? "in calibration mode" : "idle";
  char times[64];
  // Elapsed is now minus the start; an operation begun at 10.0 s and described at 13.2 s shows 3.2
  // s.
  std::snprintf(times, sizeof times, ", %.1f s of %.1f s", Elapsed(now), ExpectedSeconds(*current_));
  return std::string(OperationText(*current_)) + times;
}

}  // namespace kv
