// The scalar fields of GaugeContext as a list of names and values, for a host to show or print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gauge/calibration_mode_check.h"

namespace kv {

// Declared only: hosts see the list, never the struct itself.
struct GaugeContext;

// A field's value: a number, a 16-bit Boolean as true/false, a float, or a text.
using ContextValue = std::variant<std::int64_t, bool, float, std::string>;

struct ContextField {
  std::string name;  // the field's name in GaugeContext
  ContextValue value;
};

// Every scalar field, in one fixed order (`targetAddress` ... `versionPiece`) that nbcal's
// --context lines keep, whatever order GaugeContext declares them in.
std::vector<ContextField> ContextFields(const GaugeContext& context);

// One field of such a list by name: the text of a text field, the number of an integer field;
// "" or 0 when the list has no such field of that type.
std::string ContextText(const std::vector<ContextField>& fields, std::string_view name);
std::int64_t ContextNumber(const std::vector<ContextField>& fields, std::string_view name);

// The gauge's address and calibration-mode commands as the control has them configured, for a
// front end's after-operation check.
CalibrationModeToggle CalibrationModeToggleOf(const std::vector<ContextField>& fields);

}  // namespace kv
