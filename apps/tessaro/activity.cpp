// What the control is doing.
#include "activity.h"

#include <cstdio>

namespace kv {

namespace {

struct OperationRow {
  Operation operation;
  std::string_view text;
  double seconds;        // the waits of the procedure on a gauge that answers at once
  std::string_view button;
};

const OperationRow kOperations[] = {
    {Operation::StartUp, "starting up", 15.380, ""},
    {Operation::Reading, "reading", 14.460, ""},
    {Operation::VoltageTemperature, "calibrating voltage/temperature", 1.210, "btnCalibrate"},
    {Operation::CcOffset, "calibrating CC offset", 2.490, "btnCalCCCounter"},
    {Operation::BoardOffset, "calibrating board offset", 6.850, "btnBoardOffset"},
    {Operation::PackCurrent, "calibrating pack current", 1.210, "btnPackCurrent"},
};

const OperationRow& Row(Operation operation) {
  for (const OperationRow& row : kOperations) {
    if (row.operation == operation) return row;
  }
  return kOperations[0];
}

}  // namespace

std::string_view OperationText(Operation operation) { return Row(operation).text; }
double ExpectedSeconds(Operation operation) { return Row(operation).seconds; }

std::optional<Operation> OperationOfButton(std::string_view name) {
  for (const OperationRow& row : kOperations) {
    if (!row.button.empty() && row.button == name) return row.operation;
  }
  return std::nullopt;
}

bool IsCalibration(Operation operation) {
  return operation != Operation::StartUp && operation != Operation::Reading;
}

void Activity::Begin(double now) {
  if (current_) return;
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
  std::snprintf(times, sizeof times, ", %.1f s of %.1f s", Elapsed(now), ExpectedSeconds(*current_));
  return std::string(OperationText(*current_)) + times;
}

}  // namespace kv
