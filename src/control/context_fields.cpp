// The scalar fields of GaugeContext, named and in order.
#include "control/context_fields.h"

#include "gauge/gauge_context.h"

namespace kv {

// Lists the fields in a fixed order. Each integer goes in through std::int64_t{...}: brace
// initialisation refuses narrowing, so this compiles only while every such field widens into 64
// bits without loss. A 16-bit Boolean becomes true for any value other than kFalse. The remaining
// fields go in with their own type, which must be one of ContextValue's alternatives.
std::vector<ContextField> ContextFields(const GaugeContext& c) {
  return {
      {"targetAddress", std::int64_t{c.targetAddress}},
      {"macCommand", std::int64_t{c.macCommand}},
      {"inCalMode", c.inCalMode != kFalse},
      {"calModeCommand", std::int64_t{c.calModeCommand}},
      {"exitCalCommand", std::int64_t{c.exitCalCommand}},
      {"outputCalValuesCommand", std::int64_t{c.outputCalValuesCommand}},
      {"outputCalValuesforOffsetCommand", std::int64_t{c.outputCalValuesforOffsetCommand}},
      {"rawCalDataBlockSize", std::int64_t{c.rawCalDataBlockSize}},
      {"useDataflashMap", c.useDataflashMap != kFalse},
      {"rowReadSettleSeconds", c.rowReadSettleSeconds},
      {"ccOffsetSamples", std::int64_t{c.ccOffsetSamples}},
      {"measuredCellVoltage", std::int64_t{c.measuredCellVoltage}},
      {"measuredInternalTemperature", c.measuredInternalTemperature},
      {"measuredExternalTemperature", c.measuredExternalTemperature},
      {"dataflashDefinitionPath", c.dataflashDefinitionPath},
      {"devicePiece", c.devicePiece},
      {"firmwarePiece", c.firmwarePiece},
      {"buildPiece", c.buildPiece},
      {"versionPiece", c.versionPiece},
  };
}

namespace {

// The first field with a matching name decides the result. If its value holds another type, the
// loop breaks rather than searching on, so the fallback is returned. For example, looking up
// "inCalMode" as a number gives 0, because that field holds a bool.
template <typename T>
T FieldOr(const std::vector<ContextField>& fields, std::string_view name, T fallback) {
  for (const ContextField& field : fields) {
    if (field.name != name) continue;
    if (const T* value = std::get_if<T>(&field.value)) return *value;
    break;
  }
  return fallback;
}

}  // namespace

std::string ContextText(const std::vector<ContextField>& fields, std::string_view name) {
  return FieldOr<std::string>(fields, name, {});
}

std::int64_t ContextNumber(const std::vector<ContextField>& fields, std::string_view name) {
  return FieldOr<std::int64_t>(fields, name, 0);
}

// Each number is cast back to 16 bits. A field that is missing, or that is not an integer, becomes
// 0 through ContextNumber.
CalibrationModeToggle CalibrationModeToggleOf(const std::vector<ContextField>& fields) {
  return {static_cast<std::int16_t>(ContextNumber(fields, "targetAddress")),
          static_cast<std::int16_t>(ContextNumber(fields, "macCommand")),
          static_cast<std::int16_t>(ContextNumber(fields, "calModeCommand"))};
}

}  // namespace kv
