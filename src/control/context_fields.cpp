// The scalar fields of GaugeContext, named and in order.
#include "control/context_fields.h"

namespace kv {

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

}  // namespace kv
