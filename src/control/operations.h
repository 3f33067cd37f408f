// The control's operations in one table: the button that starts a calibration, its handler and
// the panel page it lies on, the record's name and stored number for its entry, the done mark it
// shows, the boxes it reads and how long it takes. The control dispatches its buttons from it, the
// records name their entries from it, and the stores' enumerations are checked against it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kv {

struct ControlForm;

enum class Operation { StartUp, Reading, CcOffset, BoardOffset, PackCurrent, VoltageTemperature };

struct OperationRow {
  Operation operation;
  std::string_view button;     // the panel button that starts it; empty for start-up and a reading
  std::string_view entryKind;  // the record's name of its entry ("board-offset"); empty when not recorded
  int storedKind;              // the number the station's file stores for that name; -1 when not recorded
  int tab;                     // the panel page its button lies on; -1 without a button
  void (*handler)(ControlForm& form);  // what its button runs; null without a button
  std::string_view doneMark;   // the picture the panel shows once it succeeded; empty when it has none
  int expectedMs;              // its waits and settling times on a gauge that answers at once
  // The panel controls a calibration takes the operator's choices and actual values from, and
  // the boxes of measured values it shows and its record's entry keeps.
  std::span<const std::string_view> inputs = {};
  std::span<const std::string_view> measured = {};
};

// Every operation, start-up and the reading first, then the calibrations in panel order.
std::span<const OperationRow> Operations();
const OperationRow& RowOf(Operation operation);
// The calibration a panel button starts; nothing for any other name.
std::optional<Operation> OperationOfButton(std::string_view button);
bool IsCalibration(Operation operation);
double ExpectedSeconds(Operation operation);

}  // namespace kv
