// The control's operations in one table.
#include "control/operations.h"

#include <array>

#include "control/commands.h"
#include "control/panel.h"

namespace kv {

namespace {

// The expected times are the waits each gauge procedure makes step by step (identify, enter
// calibration mode, raw output, row read and write, leave); the stress rig tallies them from
// the same steps and its check holds both to what the simulated gauge takes.
constexpr std::string_view kMeasuredCurrent[] = {ctl::kMeasCurrent};
constexpr std::string_view kPackCurrentInputs[] = {ctl::kActualCurrent};
constexpr std::string_view kVoltageTemperatureInputs[] = {ctl::kChkVoltage, ctl::kActualVoltage, ctl::kChkTemp0,
                                                          ctl::kActualTemp0, ctl::kChkTemp1, ctl::kActualTemp1};
constexpr std::string_view kVoltageTemperatureMeasured[] = {ctl::kMeasVoltage, ctl::kMeasTemp0, ctl::kMeasTemp1};
constexpr std::span<const std::string_view> kNone{};

// The offsets take no value from the panel: they read the coulomb counter's raw output themselves.
constexpr std::array<OperationRow, 6> kOperations = {{
    {Operation::StartUp, "", "", -1, -1, nullptr, "", 15380},
    {Operation::Reading, "", "", -1, -1, nullptr, "", 14460},
    {Operation::CcOffset, ctl::kBtnCCOffset, "cc-offset", 0, 1, btnCalCCCounter_Click, ctl::kDoneCC, 2490},
    {Operation::BoardOffset, ctl::kBtnBoardOffset, "board-offset", 1, 1, btnBoardOffset_Click, ctl::kDoneBoard, 6850},
    {Operation::PackCurrent, ctl::kBtnPackCurrent, "pack-current", 2, 1, btnPackCurrent_Click, ctl::kDonePack, 1210,
     kPackCurrentInputs, kMeasuredCurrent},
    {Operation::VoltageTemperature, ctl::kBtnCalibrate, "voltage-temperature", 3, 0, btnCalibrate_Click, ctl::kDoneVT,
     1210, kVoltageTemperatureInputs, kVoltageTemperatureMeasured},
}};

}  // namespace

std::span<const OperationRow> Operations() { return kOperations; }

const OperationRow& RowOf(Operation operation) {
  for (const OperationRow& row : kOperations) {
    if (row.operation == operation) return row;
  }
  return kOperations[0];
}

std::optional<Operation> OperationOfButton(std::string_view button) {
  for (const OperationRow& row : kOperations) {
    if (!row.button.empty() && row.button == button) return row.operation;
  }
  return std::nullopt;
}

bool IsCalibration(Operation operation) { return !RowOf(operation).button.empty(); }

double ExpectedSeconds(Operation operation) { return RowOf(operation).expectedMs / 1000.0; }

}  // namespace kv
