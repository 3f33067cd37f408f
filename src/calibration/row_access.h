// What the four calibrations share: parameter positions, checked 16-bit arithmetic, the row-read refusal.
#pragma once

#include <cstdint>
#include <string_view>

#include "dataflash/parameter_table.h"
#include "gauge/gauge.h"

namespace kv {

const CalibrationParameter& CalParameter(const GaugeContext& context, std::size_t index);

// Byte position of a parameter in rowBuffer (its offset plus calibrationBase mod 32).
std::size_t ParameterPosition(const GaugeContext& context, std::size_t index);

// The range of a signed-byte parameter (the board and pack voltage offsets): a value outside it
// would reach the gauge wrapped, with the wrong sign.
inline constexpr long long kSignedByteMin = -128;
inline constexpr long long kSignedByteMax = 127;

// A value as a signed 16-bit number; throws RunTimeError("Overflow") outside -32768..32767.
std::int16_t ToInt16Checked(long long value);

// Reads the calibration row; when that fails, tells the operator that `calibrationName`
// stops before anything is patched or written, and returns false.
bool ReadCalibrationRowOrRefuse(Gauge& gauge, std::string_view calibrationName);

}  // namespace kv
