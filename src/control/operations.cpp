// The control's operations in one table.
#include "control/operations.h"

#include <array>

#include "control/panel.h"

namespace kv {

namespace {

// The expected times are the waits each gauge procedure makes step by step (identify, enter
// calibration mode, raw output, row read and write, leave); the stress rig tallies them from
// the same steps and its check holds both to what the simulated gauge takes.
constexpr std::array<OperationRow, 6> kOperations = {{
    {Operation::StartUp, "", "", "", 15380},
    {Operation::Reading, "", "", "", 14460},
    {Operation::CcOffset, ctl::kBtnCCOffset, "cc-offset", ctl::kDoneCC, 2490},
    {Operation::BoardOffset, ctl::kBtnBoardOffset, "board-offset", ctl::kDoneBoard, 6850},
    {Operation::PackCurrent, ctl::kBtnPackCurrent, "pack-current", ctl::kDonePack, 1210},
    {Operation::VoltageTemperature, ctl::kBtnCalibrate, "voltage-temperature", ctl::kDoneVT, 1210},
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
