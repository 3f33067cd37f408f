// GaugeContext: the state the gauge routines work on, one record per control, shared by its layers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gauge/host_link.h"

namespace kv {

// 16-bit Boolean as the control keeps it: true = -1, false = 0.
using VbBool = std::int16_t;
inline constexpr VbBool kTrue = -1;
inline constexpr VbBool kFalse = 0;

struct CalibrationParameter {
  std::string name;
  std::string typeCode;    // "U1", "I1", "U2", "I2" or "F4"
  std::string offsetText;  // decimal offset of the first byte in the row
  std::string units;
  std::string reservedText;
  std::string valueText;   // decimal text of the current value
  std::string displayName;
  VbBool reservedFlag = kFalse;
  VbBool mapped = kFalse;
};

inline constexpr int kParametersPerClass = 16;
inline constexpr int kParameterClasses = 3;

struct ParameterClass {
  std::int16_t reservedWord = 0;
  std::string className;
  std::int32_t subclassId = 0;
  std::int32_t parameterCount = 0;
  std::array<CalibrationParameter, kParametersPerClass> parameters{};
};

inline constexpr std::size_t kRowBufferSize = 33;  // bytes 0-31 used
inline constexpr std::size_t kRowLength = 32;
inline constexpr std::size_t kRawCalDataSize = 11;

struct GaugeContext {
  std::shared_ptr<HostLink> hostLink;
  std::int16_t targetAddress = 0;
  std::uint8_t macCommand = 0;
  VbBool inCalMode = kFalse;
  std::int16_t calModeCommand = 0;
  std::int16_t exitCalCommand = 0;
  std::int16_t outputCalValuesCommand = 0;
  std::int16_t outputCalValuesforOffsetCommand = 0;
  std::int16_t rawCalDataBlockSize = 0;
  VbBool useDataflashMap = kFalse;
  std::array<std::uint8_t, kRowBufferSize> rowBuffer{};
  std::array<std::uint8_t, kRawCalDataSize> rawCalData{};
  std::array<ParameterClass, kParameterClasses> calParams{};
  float rowReadSettleSeconds = 0.0F;
  std::int16_t ccOffsetSamples = 0;
  std::int16_t measuredCellVoltage = 0;
  std::string measuredInternalTemperature;
  std::string measuredExternalTemperature;
  std::string dataflashDefinitionPath;
  std::string devicePiece;
  std::string firmwarePiece;
  std::string buildPiece;
  std::string versionPiece;
};

}  // namespace kv
