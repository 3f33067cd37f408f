// The table of the eight calibration constants in the data-flash calibration row, and its decoder.
#pragma once

#include <cstddef>
#include <string>

#include "gauge/gauge_context.h"

namespace kv {

// Indices of the eight parameters in calParams[0].parameters.
namespace param {
inline constexpr std::size_t kCcSenseResistorGain = 0;
inline constexpr std::size_t kCapacityGain = 1;
inline constexpr std::size_t kCoulombCounterOffset = 2;
inline constexpr std::size_t kCoulombCounterOffsetSamples = 3;
inline constexpr std::size_t kBoardOffset = 4;
inline constexpr std::size_t kInternalTemperatureOffset = 5;
inline constexpr std::size_t kExternalTemperatureOffset = 6;
inline constexpr std::size_t kPackVoltageOffset = 7;
}  // namespace param

inline constexpr std::size_t kCalibrationClass = 0;
inline constexpr float kRowReadSettleSeconds = 0.02F;

// Fills class record 0 of calParams with the defaults (value texts included,
// records 8-15 emptied) and sets rowReadSettleSeconds.
void BuildCalibrationParameterTable(GaugeContext& context);

// Replaces the value texts of class record 0 with the values in rowBuffer.
// A parameter with an unknown type code, or whose field would not lie within
// bytes 0-31, keeps its text; with useDataflashMap on, unmapped ones are skipped.
void DecodeCalibrationRow(GaugeContext& context);

// Bytes a type code takes in the row: "U1"/"I1" 1, "U2"/"I2" 2, "F4" 4; 0 for others.
std::size_t TypeCodeWidth(const std::string& typeCode);

// Position in rowBuffer of a parameter's first byte: the integer value of its
// offsetText plus kCalibrationBase mod 32. Throws RunTimeError when the text
// is not a number ("Type mismatch", "Overflow") or when the field would not lie
// within bytes 0-31 ("Subscript out of range"), so a caller can never patch
// outside the row.
std::size_t ParameterRowPosition(const CalibrationParameter& parameter);

}  // namespace kv
