// The actual value boxes and their texts.
#include "actual_boxes.h"

#include <cmath>
#include <optional>

#include "control/operations.h"
#include "control/panel.h"
#include "formats/escaped_text.h"
#include "formats/number_text.h"

namespace kv::instruments {

std::vector<std::string_view> BoxesOf(Role role) {
  switch (role) {
    case Role::Voltage: return {ctl::kActualVoltage};
    case Role::Temperature: return {ctl::kActualTemp0, ctl::kActualTemp1};
    case Role::Temperature0: return {ctl::kActualTemp0};
    case Role::Temperature1: return {ctl::kActualTemp1};
    case Role::Current: return {ctl::kActualCurrent};
    case Role::Load: break;
  }
  return {};
}

// The calibration's inputs from the operations table: an actual value box counts when the check
// box before it, if any, is checked.
std::vector<std::string_view> ActualBoxesUsedBy(std::string_view button, const std::function<bool(std::string_view)>& checked) {
  std::vector<std::string_view> boxes;
  const std::optional<Operation> operation = OperationOfButton(button);
  if (!operation) return boxes;
  std::optional<std::string_view> choice;  // the check box that chooses the next actual value
  for (const std::string_view input : RowOf(*operation).inputs) {
    if (!IsActualBox(input)) {
      choice = input;
      continue;
    }
    if (!choice || checked(*choice)) boxes.push_back(input);
    choice.reset();
  }
  return boxes;
}

bool IsActualBox(std::string_view box) {
  return box == ctl::kActualVoltage || box == ctl::kActualTemp0 || box == ctl::kActualTemp1 ||
         box == ctl::kActualCurrent;
}

std::string BoxText(Role role, double value) {
  if (IsThermometer(role)) return FormatPattern(value, "0.0");
  return std::to_string(std::lround(value));
}

std::string SourceText(Role role, const Reading& reading, const Identity& who) {
  return std::string(RoleName(role)) + " " + DecimalText(reading.value) + " " + std::string(RoleUnit(role)) +
         " driver=" + QuoteText(who.driver) + " vendor=" + QuoteText(who.vendor) + " model=" + QuoteText(who.model) +
         " serial=" + QuoteText(who.serial) + " time=" + QuoteText(reading.timeUtc);
}

}  // namespace kv::instruments
