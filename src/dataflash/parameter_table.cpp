// The calibration parameter table.
#include "dataflash/parameter_table.h"

#include <algorithm>
#include <optional>
#include <string>

#include "dataflash/calibration_row.h"
#include "formats/number_formats.h"
#include "formats/number_text.h"
#include "platform/run_time_error.h"

namespace kv {

namespace {

constexpr const char* kSubscriptOutOfRange = "Subscript out of range";
// F4 values are kept to four decimals, as the gauge's gains are shown.
constexpr const char* kF4Pattern = "########0.0000";

// One row of kDefaults. The offset is the field's byte position in the calibration data, and the
// value becomes the parameter's valueText through FormatNumber.
struct Default {
  const char* name;
  const char* typeCode;
  int offset;
  const char* units;
  double value;
  const char* displayName;
};

// name, type, offset, units, default value, display name
constexpr Default kDefaults[] = {
    {"CC Sense Resistor Gain", "F4", 0, "-", 0.4768, "CC Sense Resistor Gain"},
    {"Capacity Gain", "F4", 4, "-", 5677445.6, "Capacity Gain"},
    {"Coulomb Counter Offset", "I2", 8, "-", -1200, "Coulomb Counter Offset"},
    {"Coulomb Counter Offset Samples", "U2", 10, "-", 16, ""},
    {"Board Offset", "I1", 12, "-", 0, ""},
    {"Internal Temperature Offset", "I1", 13, ".1 deg C", 0, "IntTS"},
    {"External Temperature Offset", "I1", 14, ".1 deg C", 0, "ExtTS"},
    {"Pack Voltage Offset", "I1", 15, "mV", 0, "Pack Voltage Offset"},
};

// Reads TypeCodeWidth(typeCode) bytes at b, high byte first; the caller has already checked that
// they lie inside the row. For example, U2 bytes 0x01 0x02 give "258", I1 byte 0xFF gives "-1",
// and I2 bytes 0xFB 0x50 give "-1200". An unknown type code gives nothing, so the caller keeps the
// old text.
std::optional<std::string> DecodeValue(const std::string& typeCode, const std::uint8_t* b) {
  if (typeCode == "U1") return std::to_string(b[0]);
  if (typeCode == "U2") return std::to_string(b[0] * 256 + b[1]);
  if (typeCode == "I1") return b[0] > 127 ? "-" + std::to_string(256 - b[0]) : std::to_string(b[0]);
  if (typeCode == "I2") return std::to_string(JoinWord(b[0], b[1]));
  if (typeCode == "F4") {
    // Through the four-decimal text and back: the value rounded to four decimals.
    return FormatNumber(TextToDouble(FormatPattern(DecodeF4(b[0], b[1], b[2], b[3]), kF4Pattern)));
  }
  return std::nullopt;
}

}  // namespace

void BuildCalibrationParameterTable(GaugeContext& context) {
  ParameterClass& table = context.calParams[kCalibrationClass];
  // Resetting the whole record first empties every parameter slot past the eight defaults before
  // those are filled in.
  table = ParameterClass{};
  table.reservedWord = 0;
  table.className = "Calibration";
  table.subclassId = TextToInteger("23");
  table.parameterCount = static_cast<std::int32_t>(std::size(kDefaults));
  for (std::size_t i = 0; i < std::size(kDefaults); ++i) {
    const Default& d = kDefaults[i];
    CalibrationParameter& p = table.parameters[i];
    p.name = d.name;
    p.typeCode = d.typeCode;
    p.offsetText = std::to_string(d.offset);
    p.units = d.units;
    p.reservedText.clear();
    // Value texts follow the locale's decimal separator: 0.4768 becomes "0.4768" with a point and
    // "0,4768" with a comma.
    p.valueText = FormatNumber(d.value);
    p.displayName = d.displayName;
    p.reservedFlag = kFalse;
    p.mapped = kTrue;
  }
  context.rowReadSettleSeconds = kRowReadSettleSeconds;
}

std::size_t TypeCodeWidth(const std::string& typeCode) {
  if (typeCode == "U1" || typeCode == "I1") return 1;
  if (typeCode == "U2" || typeCode == "I2") return 2;
  if (typeCode == "F4") return 4;
  return 0;
}

std::size_t ParameterRowPosition(const CalibrationParameter& parameter) {
  const int position = TextToInteger(parameter.offsetText) + kCalibrationBase % static_cast<int>(kRowLength);
  // Taking a width of at least 1 means even a parameter with an unknown type code must start
  // inside the row. With kCalibrationBase 0 the position is just the offset: an F4 at offset 30
  // would need bytes 30-33 and throws, while one at offset 28 fits.
  const std::size_t width = std::max<std::size_t>(TypeCodeWidth(parameter.typeCode), 1);
  if (position < 0 || static_cast<std::size_t>(position) + width > kRowLength) {
    throw RunTimeError(kSubscriptOutOfRange);
  }
  return static_cast<std::size_t>(position);
}

void DecodeCalibrationRow(GaugeContext& context) {
  ParameterClass& table = context.calParams[kCalibrationClass];
  // parameterCount is clamped to 0..kParametersPerClass, so a count stored in the context can
  // never index past the parameters array.
  const auto count = static_cast<std::size_t>(std::clamp(table.parameterCount, 0, kParametersPerClass));
  for (std::size_t i = 0; i < count; ++i) {
    CalibrationParameter& p = table.parameters[i];
    // When the data-flash map is in use, only mapped parameters take their values from the row.
    if (context.useDataflashMap != kFalse && p.mapped == kFalse) continue;
    if (TypeCodeWidth(p.typeCode) == 0) continue;
    std::size_t position = 0;
    try {
      position = ParameterRowPosition(p);
    } catch (const RunTimeError&) {
      continue;  // a field outside the row image is left as it was
    }
    if (auto text = DecodeValue(p.typeCode, context.rowBuffer.data() + position)) p.valueText = std::move(*text);
  }
}

}  // namespace kv
