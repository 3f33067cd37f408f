// Live readings and the calibration-mode bracket.
#include "control/live_readings.h"

#include <string>

#include "control/panel_states.h"
#include "gauge/cal_mode.h"
#include "gauge/delays.h"
#include "gauge/host_ops.h"
#include "gauge/raw_readout.h"

namespace kv {

namespace {

constexpr std::int32_t kCurrentReadSettleMs = 50;
constexpr std::int32_t kCalModeExitSettleMs = 10;

// Marks a reading in progress for as long as it is in scope.
class RefreshInProgress {
 public:
  explicit RefreshInProgress(ControlForm& form) : form_(form), outer_(form.refreshing) { form_.refreshing = true; }
  ~RefreshInProgress() { form_.refreshing = outer_; }
  RefreshInProgress(const RefreshInProgress&) = delete;
  RefreshInProgress& operator=(const RefreshInProgress&) = delete;

 private:
  ControlForm& form_;
  bool outer_;
};

}  // namespace

void ReadandDisplayAllDeviceDataonDisplay(ControlForm& form) {
  RefreshInProgress refresh(form);
  Gauge& gauge = form.gauge();
  GaugeContext& ctx = form.context;

  // From here on the boxes hold no value of this reading until it has read one.
  form.measured.ForgetAll();
  QueryCalibrationStatus(gauge);
  if (ctx.inCalMode == kFalse) {
    gauge.messages().Show("Unable to enter calibration. Voltage & Temp Values will not be read.");
    return;
  }
  RawValuesRead read;
  ReadRawVoltageTemperature(gauge, &read);
  form.panel.SetText(ctl::kMeasVoltage, std::to_string(ctx.measuredCellVoltage));
  form.panel.SetText(ctl::kMeasTemp0, ctx.measuredInternalTemperature);
  form.panel.SetText(ctl::kMeasTemp1, ctx.measuredExternalTemperature);
  if (read.cellVoltage) form.measured.MarkRead(MeasuredQuantity::CellVoltage);
  if (read.internalTemperature) form.measured.MarkRead(MeasuredQuantity::InternalTemperature);
  if (read.externalTemperature) form.measured.MarkRead(MeasuredQuantity::ExternalTemperature);

  std::int16_t current = 0;
  const HostCode status = gauge.link().ReadSMBusWord_(cmd::kCurrent, current, ctx.targetAddress);
  DelayMs(gauge.clock(), kCurrentReadSettleMs);
  if (status != 0) {
    gauge.messages().Show(
        "Unable to read current attempting current calibration. Current calibration was not performed.");
    return;
  }
  form.panel.SetText(ctl::kMeasCurrent, std::to_string(current));
  ExitCalibrationMode(form);
}

void tmrScan_Timer(ControlForm& form) {
  if (form.panel.Value(ctl::kUpdates) == 0) return;
  // A refresh already running further up the stack (ExitCalibrationMode runs
  // this handler at its end): leave this one to the next tick.
  if (form.refreshing) return;
  try {
    if (CheckGaugeAnswers(form.gauge()) != 0) return;
    ReadandDisplayAllDeviceDataonDisplay(form);
    EnableCalibrationControls(form.panel);
  } catch (...) {
    // A run-time error ends the tick without a message.
  }
}

std::int32_t EnterCalibrationMode(ControlForm& form, std::int16_t /*mode*/) {
  DisableCalibrationControls(form.panel);
  QueryCalibrationStatus(form.gauge());
  if (form.context.inCalMode != kFalse) return 0;
  form.platform.messages.Show("Unable to request device to output cal values.");
  return 1;
}

std::int32_t ExitCalibrationMode(ControlForm& form) {
  const Gauge& gauge = form.gauge();
  GaugeContext& ctx = form.context;
  if (ctx.inCalMode != kFalse) {
    WriteMac(gauge, ctx.calModeCommand);
    ctx.inCalMode = kFalse;
    DelayMs(gauge.clock(), kCalModeExitSettleMs);
  }
  EnableCalibrationControls(form.panel);
  form.SetScanTimerEnabled(true);
  tmrScan_Timer(form);
  WriteMac(gauge, 0);
  if (gauge.link().WriteSMBusWord_(cmd::kManufacturerAccess, 0, ctx.targetAddress) != 0) {
    gauge.messages().Show("Unable to Write to MAC after Calibration");
  }
  return 0;
}

}  // namespace kv
