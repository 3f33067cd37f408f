// A control on the simulated gauge, built afresh per run, and the operations the stress checks drive.
#include "stress_rig.h"

#include <cstdlib>
#include <exception>

#include "control/panel.h"

namespace kv::stress {

namespace {

// Waits of the shared gauge steps, in ms, as the procedures make them.
constexpr int kQueryEntersMs = 70 + 20 + 100 + 70;   // status, calmode word, status again
// 5640 ms: 2160 for the first request and 1160 for each of three more.
constexpr int kRawOutputMs = 2160 + 3 * 1160;        // first request, then three more for changes > 2
constexpr int kLeaveRawMs = 20 + 20 + 50 + 200;
constexpr int kRowReadMs = 20 + 100 + 200 + 20;      // request, settle, read settle, rowReadSettleSeconds
// 560 ms: leaving raw output (290), then six more waits (270).
constexpr int kRowWriteMs = kLeaveRawMs + 20 + 10 + 10 + 200 + 20 + 10;
constexpr int kExitMs = 20 + 10 + 20;                // calmode word and settle, the MAC zero word
constexpr int kIdentifyMs = 4 * 100 + 500;
// Raw voltage and temperature: the two raw-output entries and their settles, the
// select-row round trip; the sensor order changes two waits (internal first: 50 + 70,
// external first: 0 + 100).
constexpr int kRawReadoutCommonMs = 2 * (kRawOutputMs + 1000) + 50 + 70 + 50 + 70 + 70 + 50 + 70 + kLeaveRawMs;
// With the 14000 ms common part these make 14120 ms when the internal sensor goes first and 14100
// ms when the external does.
constexpr int kInternalFirstMs = 50 + 70;
constexpr int kExternalFirstMs = 0 + 100;
constexpr int kCurrentSettleMs = 50;

// Transfers of the same steps.
constexpr int kQueryEntersTransfers = 3;
// 16 transfers: four for the first request and four for each of the three more, as in
// kRawOutputMs.
constexpr int kRawOutputTransfers = 4 + 3 * 4;
constexpr int kLeaveRawTransfers = 4;
constexpr int kRowReadTransfers = 2;
constexpr int kRowWriteTransfers = kLeaveRawTransfers + 4;
constexpr int kExitTransfers = 3;
// 45: two raw outputs (32), nine more, and four to leave raw output.
constexpr int kRawReadoutTransfers = 2 * kRawOutputTransfers + 9 + kLeaveRawTransfers;
// 52 transfers for a reading: 3 to query, 45 for the raw readout, one more, 3 to exit.
constexpr int kReadingTransfers = kQueryEntersTransfers + kRawReadoutTransfers + 1 + kExitTransfers;

constexpr const char* kActualCurrent = "-1900";  // the gauge reads -1953: the gain moves

}  // namespace

// KV_APP_DIR, when set, takes the place of the build folder; the rig loads its plugins from the
// plugins folder under it.
std::string AppDir() {
  const char* dir = std::getenv("KV_APP_DIR");
  return dir != nullptr ? dir : "build/app";
}

// Built once on first use; each entry holds an operation, its name, the transfers it should take
// and its waits in ms. Traced: a reading is 52 transfers and 260 + 14000 + 100 + 50 + 50 = 14460
// ms; start-up adds 6 transfers and the 900 ms identify and takes the internal sensor first,
// giving 58 transfers and 15380 ms.
const std::vector<OperationBudget>& Budgets() {
  static const std::vector<OperationBudget> budgets = {
      {Operation::StartUp, "start-up", 2 + 4 + kReadingTransfers,
       kIdentifyMs + kQueryEntersMs + kRawReadoutCommonMs + kInternalFirstMs + kCurrentSettleMs + kExitMs},
      // After start-up the select bit is set: the next reading takes the external sensor first.
      {Operation::Reading, "reading", kReadingTransfers,
       kQueryEntersMs + kRawReadoutCommonMs + kExternalFirstMs + kCurrentSettleMs + kExitMs},
      {Operation::CcOffset, "coulomb counter offset",
       kQueryEntersTransfers + 5 + kRowReadTransfers + kRowWriteTransfers + kExitTransfers,
       kQueryEntersMs + 1280 + kRowReadMs + kRowWriteMs + kExitMs},
      {Operation::BoardOffset, "board offset",
       kQueryEntersTransfers + kRawOutputTransfers + kRowReadTransfers + kRowWriteTransfers + kExitTransfers,
       kQueryEntersMs + kRawOutputMs + kRowReadMs + kRowWriteMs + kExitMs},
      {Operation::PackCurrent, "pack current",
       kQueryEntersTransfers + 1 + kRowReadTransfers + kRowWriteTransfers + kExitTransfers,
       kQueryEntersMs + kRowReadMs + kRowWriteMs + kExitMs},
      {Operation::VoltageTemperature, "voltage and temperature",
       kQueryEntersTransfers + kRowReadTransfers + kRowWriteTransfers + kExitTransfers,
       kQueryEntersMs + kRowReadMs + kRowWriteMs + kExitMs},
  };
  return budgets;
}

// Searches the budget table; an operation it lacks is named "?".
std::string_view Name(Operation operation) {
  for (const auto& b : Budgets()) {
    if (b.operation == operation) return b.name;
  }
  return "?";
}

// Every operation runs on the default bench except the two offsets, which get raw values of their
// own.
Scenario ScenarioFor(Operation operation) {
  Scenario scenario;
  if (operation == Operation::CcOffset) scenario.bench.ccOffsetRaw = -80;  // stores -1280, not the default -1200
  if (operation == Operation::BoardOffset) {
    scenario.bench.current = 0;
    scenario.bench.boardRaw = -80;  // 16 x -80 + 1200: byte 12 becomes 0xB0
  }
  return scenario;
}

Rig::Rig(Operation operation, Clock& clock, ScanTimer& timer)
    : Rig(operation, ScenarioFor(operation), clock, timer) {}

// The simulated gauge is built from the rig's scenario, and the control last, on the given clock
// and timer, the rig's messages and the plugin definitions.
Rig::Rig(Operation operation, const Scenario& scenario, Clock& clock, ScanTimer& timer)
    : operation_(operation),
      scenario_(scenario),
      location_(AppDir() + "/plugins"),
      definitions_(location_),
      gauge_(std::make_shared<SimulatedGauge>(scenario_)) {
  control_ = std::make_unique<NBCal>(context_, Platform{clock, timer, messages_, location_, definitions_});
}

Rig::~Rig() = default;

// A link given replaces the simulated gauge as the control's host. Start-up attaches nothing here,
// since attaching is what Run does for it; every other operation attaches now and fills the panel
// before Run.
void Rig::Prepare(std::shared_ptr<HostLink> link) {
  link_ = link ? std::move(link) : gauge_;
  if (operation_ == Operation::StartUp) return;
  control_->AttachToHost(link_);
  Panel& panel = control_->panel();
  switch (operation_) {
    case Operation::Reading:
      // Blank boxes, so a reading that did not happen cannot pass for one.
      for (auto box : {ctl::kMeasVoltage, ctl::kMeasTemp0, ctl::kMeasTemp1, ctl::kMeasCurrent}) panel.SetText(box, "");
      break;
    case Operation::PackCurrent:
      control_->TypeText(ctl::kActualCurrent, kActualCurrent);
      break;
    case Operation::VoltageTemperature:
      control_->TypeText(ctl::kActualVoltage, "4000");
      control_->SetCheck(ctl::kChkVoltage, 1);
      control_->SetCheck(ctl::kChkTemp0, 1);
      control_->TypeText(ctl::kActualTemp0, "25.0");
      control_->SetCheck(ctl::kChkTemp1, 1);
      control_->TypeText(ctl::kActualTemp1, "25.0");
      break;
    default:
      break;
  }
}

// Any exception from the operation is kept as text in escaped_ and turns into false, so the caller
// gets a result rather than the throw.
bool Rig::Run() {
  try {
    switch (operation_) {
      case Operation::StartUp: control_->AttachToHost(link_); break;
      case Operation::Reading: control_->ReadandDisplayAllDeviceDataonDisplay(); break;
      default: control_->Click(RowOf(operation_).button); break;
    }
  } catch (const std::exception& e) {
    escaped_ = e.what();
    return false;
  } catch (...) {
    escaped_ = "an exception that is not a std::exception";
    return false;
  }
  return true;
}

// controlsEnabled holds only when all seven controls are enabled; doneMark is read for
// calibrations only and keeps its default otherwise.
Outcome Rig::Collect() const {
  const Panel& panel = control_->panel();
  Outcome out;
  out.messages = messages_.texts();
  out.controlsEnabled = true;
  for (auto name : {ctl::kBtnCalibrate, ctl::kBtnCCOffset, ctl::kBtnBoardOffset, ctl::kBtnPackCurrent,
                    ctl::kChkVoltage, ctl::kChkTemp0, ctl::kChkTemp1}) {
    out.controlsEnabled = out.controlsEnabled && panel.Get(name).enabled;
  }
  out.timerEnabled = panel.Get(ctl::kTimer).enabled;
  if (IsCalibration(operation_)) out.doneMark = panel.Get(RowOf(operation_).doneMark).visible;
  out.readings = {panel.Text(ctl::kMeasVoltage), panel.Text(ctl::kMeasTemp0), panel.Text(ctl::kMeasTemp1),
                  panel.Text(ctl::kMeasCurrent)};
  return out;
}

// Runs start-up through the rig, then the whole job in a fixed order: both offsets, pack current
// at -2000, then voltage and temperature with all three rows checked. options.click, when set,
// makes each click in the control's place; a failed start-up returns false before anything else.
bool RunWholeJob(Rig& rig, const WholeJobOptions& options) {
  NBCal& control = rig.control();
  SimulatedGauge& gauge = rig.gauge();
  const auto click = [&](std::string_view button) {
    if (options.click) {
      options.click(control, button);
    } else {
      control.Click(button);
    }
  };
  if (!rig.Run()) return false;
  if (options.afterStartUp) options.afterStartUp(control);
  // The offsets run with no current on the bench; it is set to -2000 before the pack current, and
  // the same value is typed as the actual current.
  gauge.SetBench("current", "0", nullptr);
  click(ctl::kBtnPage1);
  click(ctl::kBtnCCOffset);
  click(ctl::kBtnBoardOffset);
  gauge.SetBench("current", "-2000", nullptr);
  if (options.readings) control.ReadandDisplayAllDeviceDataonDisplay();
  control.TypeText(ctl::kActualCurrent, "-2000");
  click(ctl::kBtnPackCurrent);
  click(ctl::kBtnPage2);
  control.TypeText(ctl::kActualVoltage, "4000");
  control.SetCheck(ctl::kChkVoltage, 1);
  control.SetCheck(ctl::kChkTemp0, 1);
  control.TypeText(ctl::kActualTemp0, "25.0");
  control.SetCheck(ctl::kChkTemp1, 1);
  control.TypeText(ctl::kActualTemp1, "25.0");
  click(ctl::kBtnCalibrate);
  if (options.readings) control.ReadandDisplayAllDeviceDataonDisplay();
  return true;
}

}  // namespace kv::stress
