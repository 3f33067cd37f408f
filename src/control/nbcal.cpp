// NBCal: the control shell, the start-up sequence and the panel's events.
#include "control/nbcal.h"

#include <algorithm>
#include <exception>

#include "config/device_config.h"
#include "config/host_settings.h"
#include "control/commands.h"
#include "control/live_readings.h"
#include "control/operations.h"
#include "control/panel_states.h"
#include "dataflash/calibration_row.h"
#include "formats/number_text.h"
#include "dataflash/parameter_table.h"
#include "gauge/host_ops.h"
#include "gauge/identify.h"

namespace kv {

namespace {

// The index, within the first calibration parameter table, of the entry whose text start-up parses
// into ccOffsetSamples.
constexpr int kCcOffsetSamplesParameter = 3;

// The message has no space after "Error description:", so the exception's text follows the colon
// directly.
void ReportRunTimeFailure(MessageBoxes& messages, std::string_view operation, const std::exception& e) {
  messages.ShowCritical(std::string(operation) + " could not be completed. Error description:" + e.what());
}

}  // namespace

// The tick handler captures this, so the destructor must remove it.
NBCal::NBCal(GaugeContext& context, Platform platform) : form_(context, platform) {
  form_.platform.timer.SetTickHandler([this] { TimerTick(); });
}

// Stops the timer before clearing the handler, so no tick reaches an object being destroyed.
NBCal::~NBCal() {
  form_.platform.timer.Configure(false, kScanIntervalMs);
  form_.platform.timer.SetTickHandler(nullptr);
}

std::string NBCal::Caption() const { return "Host Calibration"; }
// These setters only keep values on NBCal; the GaugeContext's own targetAddress is left alone.
// AttachToHost resets targetAddress_ to kGaugeAddress.
void NBCal::SetTargetAddress(std::int16_t value) { targetAddress_ = value; }
void NBCal::SetKyMAC(std::int16_t value) { kyMac_ = value; }
std::int16_t NBCal::GetTargetAddress() const { return targetAddress_; }
void NBCal::SetTargetInfo(const std::string& value) { targetInfo_ = value; }

Bool16 NBCal::GetConfigSection(std::string& sDevVer, std::string& sDeviceConfigSection,
                               std::string& sVersionConfigSection) {
  return kv::GetConfigSection(sDevVer, sDeviceConfigSection, sVersionConfigSection) ? kTrue : kFalse;
}

// A refused call returns onError without counting as an operation. Otherwise the GaugeOperation
// keeps the form busy until fn returns or throws. A std::exception is reported and turned into
// onError; any other exception passes through. The return type is whatever fn returns.
template <typename Fn>
auto NBCal::RunPublic(Fn&& fn, decltype(fn()) onError) {
  if (form_.RefuseWhileBusy()) return onError;
  GaugeOperation operation(form_);
  try {
    return fn();
  } catch (const std::exception& e) {
    ReportRunTimeFailure(form_.platform.messages, "The operation", e);
    return onError;
  }
}

void NBCal::ReadandDisplayAllDeviceDataonDisplay() {
  if (form_.RefuseWhileBusy()) return;
  GaugeOperation operation(form_);
  try {
    kv::ReadandDisplayAllDeviceDataonDisplay(form_);
  } catch (const std::exception& e) {
    ReportRunTimeFailure(form_.platform.messages, "Reading the device", e);
  }
}

void NBCal::AlignTemperatureControls() { kv::AlignTemperatureControls(form_.panel); }

// Returns 1 when the call is refused or throws, so a host never reads a refusal as success.
std::int32_t NBCal::EnterCalibrationMode(std::int16_t mode) {
  return RunPublic([&] { return kv::EnterCalibrationMode(form_, mode); }, 1);
}

// Returns 0 even when refused or failed, matching the inner routine's constant 0.
std::int32_t NBCal::ExitCalibrationMode() {
  return RunPublic([&] { return kv::ExitCalibrationMode(form_); }, 0);
}

// The gauge's reply lands in the context's rowBuffer, and its first 32 bytes are then copied out.
// On failure, row is left untouched.
std::int32_t NBCal::ReadCalibrationRow(CalibrationRowBytes& row) {
  return RunPublic(
      [&]() -> std::int32_t {
        if (kv::ReadCalibrationRow(form_.gauge()) != 0) return 1;
        std::copy_n(form_.context.rowBuffer.begin(), row.size(), row.begin());
        return 0;
      },
      1);
}

// rowBuffer is overwritten before the write is attempted, so it keeps the host's bytes even if the
// write fails.
std::int32_t NBCal::WriteCalibrationRow(const CalibrationRowBytes& row) {
  return RunPublic(
      [&]() -> std::int32_t {
        std::copy(row.begin(), row.end(), form_.context.rowBuffer.begin());
        return kv::WriteCalibrationRow(form_.gauge());
      },
      1);
}

// The new link is stored before the operation is counted, so start-up runs against it.
void NBCal::AttachToHost(std::shared_ptr<HostLink> parent) {
  // The link stays as it is: the running operation goes on with the gauge it started on.
  if (form_.RefuseWhileBusy()) return;
  form_.context.hostLink = std::move(parent);
  targetAddress_ = kGaugeAddress;
  GaugeOperation operation(form_);
  try {
    RunStartUp();
  } catch (const std::exception& e) {
    ReportRunTimeFailure(form_.platform.messages, "Start-up", e);
  }
}

// A busy form refuses the change silently, returning false instead of showing kBusyMessage.
bool NBCal::WatchRows(std::shared_ptr<RowWatch> watch) {
  // The running operation goes on telling the watch it started with.
  if (form_.busy()) return false;
  form_.context.rowWatch = std::move(watch);
  return true;
}

// A gauge that does not answer gets a critical message, but start-up still goes on. The parameter
// table is built before identification and configuration, and ccOffsetSamples is parsed from it
// only at the end. If configuration fails, start-up stops with the panel as ResetPanel left it and
// the timer off.
void NBCal::RunStartUp() {
  Panel& panel = form_.panel;
  GaugeContext& ctx = form_.context;
  Gauge& gauge = form_.gauge();

  form_.measured.ForgetAll();
  panel.SetVisible(ctl::kDoneVT, false);
  ctx.targetAddress = kGaugeAddress;
  ResetPanel(panel);
  if (CheckGaugeAnswers(gauge) != 0) {
    gauge.messages().ShowCritical(
        "Unable to communicate with device.  Please ensure device is connected. "
        "After communications is established, close and restart Tessaro.  Device will auto detect properly on "
        "startup.");
  }
  BuildCalibrationParameterTable(ctx);
  IdentifyDevice(gauge);
  if (LoadConfiguration(gauge, form_.platform.module, form_.platform.definitions) != 0) return;
  DisableCalibrationControls(panel);
  panel.SetVisible(ctl::kLoadingLabel, true);
  kv::ReadandDisplayAllDeviceDataonDisplay(form_);
  panel.SetVisible(ctl::kLoadingLabel, false);
  form_.SetScanTimerEnabled(true);
  tmrScan_Timer(form_);
  ctx.ccOffsetSamples = TextToInteger(ctx.calParams[0].parameters[kCcOffsetSamplesParameter].valueText);
  EnableCalibrationControls(panel);
}

// Busy() counts every running operation, including a tick's refresh.
bool NBCal::ClearResults() {
  if (Busy()) return false;
  Panel& panel = form_.panel;
  for (auto mark : {ctl::kDoneVT, ctl::kDoneCC, ctl::kDoneBoard, ctl::kDonePack}) panel.SetVisible(mark, false);
  for (auto value : {ctl::kMeasVoltage, ctl::kMeasTemp0, ctl::kMeasTemp1, ctl::kMeasCurrent}) panel.SetText(value, "");
  form_.measured.ForgetAll();
  return true;
}

// Only an enabled button acts. The two page buttons only switch pages, so they work even while an
// operation runs. Any other button is dispatched through its operation's handler.
bool NBCal::Click(std::string_view name) {
  const Control* control = form_.panel.Find(name);
  if (control == nullptr || !control->enabled || control->kind != ControlKind::Button) return false;
  if (name == ctl::kBtnPage1) {
    ShowSecondPage(form_.panel);
  } else if (name == ctl::kBtnPage2) {
    ShowFirstPage(form_.panel);
  } else if (const std::optional<Operation> operation = OperationOfButton(name)) {
    RowOf(*operation).handler(form_);
  } else {
    return false;
  }
  return true;
}

// Only the values 0 to 2 are accepted, and only on an enabled check box.
bool NBCal::SetCheck(std::string_view name, int value) {
  const Control* control = form_.panel.Find(name);
  if (control == nullptr || control->kind != ControlKind::CheckBox || !control->enabled) return false;
  if (value < 0 || value > 2) return false;
  form_.panel.SetValue(name, value);
  return true;
}

// Typing is gated by locked, not enabled. A maxLength of 0 or less means no limit.
bool NBCal::TypeText(std::string_view name, std::string text) {
  const Control* control = form_.panel.Find(name);
  if (control == nullptr || control->kind != ControlKind::TextBox || control->locked) return false;
  if (control->maxLength > 0 && TextLength(text) > static_cast<std::size_t>(control->maxLength)) return false;
  form_.panel.SetText(name, std::move(text));
  return true;
}

// A tab out of range, or the one already shown, is ignored, so SStabCal_Click runs only on a real
// change and receives the tab being left.
void NBCal::ClickTab(int tab) {
  const Control& tabs = form_.panel.Get(ctl::kTabs);
  if (tab < 0 || tab >= static_cast<int>(tabs.tabCaptions.size())) return;
  const int previous = tabs.tab;
  if (previous == tab) return;
  form_.panel.SetTab(tab);
  SStabCal_Click(form_.panel, static_cast<std::int16_t>(previous));
}

// A tick during another operation is dropped, not queued. A running tick counts as an operation,
// so clicks arriving during its waits are refused.
void NBCal::TimerTick() {
  if (form_.busy()) return;
  GaugeOperation operation(form_);
  tmrScan_Timer(form_);
}

}  // namespace kv
