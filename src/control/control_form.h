// The control's form: its panel, the shared state, the seams, and what is running on the gauge.
#pragma once

#include <string_view>

#include "gauge/gauge_context.h"
#include "control/measured_values.h"
#include "control/panel.h"
#include "gauge/gauge.h"
#include "platform/clock.h"
#include "platform/message_boxes.h"

namespace kv {

// What a button or a host call hears while another operation with the gauge is running.
inline constexpr std::string_view kBusyMessage =
    "Another operation with the device is in progress. Please wait until it has finished and try again.";

class ModuleLocation;
class DefinitionLibrary;

// Everything outside the control's logic that it reaches.
struct Platform {
  Clock& clock;
  ScanTimer& timer;
  MessageBoxes& messages;
  ModuleLocation& module;
  DefinitionLibrary& definitions;
};

struct ControlForm {
  ControlForm(GaugeContext& gaugeContext, Platform seams)
      : context(gaugeContext), platform(seams), gauge_(gaugeContext, seams.clock, seams.messages) {}

  GaugeContext& context;
  Platform platform;
  Panel panel;

  // Waits pump events, so ticks and clicks arrive in the middle of other work.
  // `operations` counts the gauge operations running on the stack (start-up, a
  // tick's refresh, a button, a public method); `refreshing` is set while a
  // reading runs, so the refresh nested by ExitCalibrationMode is left to the next tick.
  int operations = 0;
  bool refreshing = false;
  // Which measured boxes hold values that a calibration may still take.
  MeasuredValues measured;

  // The shared state and the seams as the gauge routines take them.
  Gauge& gauge() { return gauge_; }
  const Gauge& gauge() const { return gauge_; }
  bool busy() const { return operations > 0; }

  // The one rule for a button or a host call that would start work with the gauge while another
  // operation waits: it is refused with kBusyMessage and nothing is sent. (A timer tick is left to
  // the next one, without a message.) True when refused.
  bool RefuseWhileBusy() {
    if (!busy()) return false;
    platform.messages.Show(kBusyMessage);
    return true;
  }

  // tmrScan.Enabled: the panel's state and the platform's timer follow each other.
  void SetScanTimerEnabled(bool enabled) {
    panel.SetTimer(enabled, kScanIntervalMs);
    platform.timer.Configure(enabled, kScanIntervalMs);
  }

 private:
  Gauge gauge_;
};

// Marks a gauge operation for as long as it is in scope.
class GaugeOperation {
 public:
  explicit GaugeOperation(ControlForm& form) : form_(form) { ++form_.operations; }
  ~GaugeOperation() { --form_.operations; }
  GaugeOperation(const GaugeOperation&) = delete;
  GaugeOperation& operator=(const GaugeOperation&) = delete;

 private:
  ControlForm& form_;
};

}  // namespace kv
