// What the control is doing with the gauge, as the host sees it: which operation, since when,
// and how long the protocol says it takes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/operations.h"

namespace kv {

// "starting up", "reading", "calibrating board offset", ...
std::string_view OperationText(Operation operation);

class Activity {
 public:
  // The next operation to start is this one (a host call or a button about to be clicked);
  // an operation that starts with nothing announced is a reading (the scan timer's tick).
  void Announce(Operation operation) { announced_ = operation; }
  void Withdraw() { announced_.reset(); }
  // The control has begun talking to the gauge at `now` (seconds); nothing while one runs.
  void Begin(double now);
  // The control is idle again; the operation that ran, if one did.
  std::optional<Operation> End();

  bool running() const { return current_.has_value(); }
  std::optional<Operation> current() const { return current_; }
  double Elapsed(double now) const { return now - started_; }

  // The gauge reported calibration mode after the last operation.
  void SetInCalibrationMode(bool on) { inCalibrationMode_ = on; }
  bool inCalibrationMode() const { return inCalibrationMode_; }

  // "idle", "in calibration mode", or "calibrating board offset, 3.2 s of 6.8 s".
  std::string Describe(double now) const;

 private:
  std::optional<Operation> announced_;
  std::optional<Operation> current_;
  double started_ = 0.0;
  bool inCalibrationMode_ = false;
};

}  // namespace kv
