// The calibration constants a row holds, decoded with the control's own parameter table.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "records/model/record.h"

namespace kv::records {

inline constexpr std::size_t kConstantCount = 8;

// The constants' names in table order ("CC Sense Resistor Gain" ... "Pack Voltage Offset").
const std::array<std::string, kConstantCount>& ConstantNames();

// A constant's unit as a person reads it, from the parameter table ("mV", "0.1 °C"); "" for a
// constant without one (gains, counts, offsets in the gauge's own steps).
std::string ConstantUnit(std::size_t index);

// Each constant as the control shows its value text.
std::vector<NamedText> DecodeConstants(const Row& row);

// One constant (an index into ConstantNames) as a number, for statistics (F4 gains rounded
// to four decimals, as shown).
double ConstantValue(const Row& row, std::size_t index);

// Where a constant (an index into ConstantNames) lies in a row and how it is coded: "U1", "I1",
// "U2", "I2" (big-endian) or "F4", for a store that reads constants out of rows itself.
struct ConstantCoding {
  std::string type;
  std::size_t position = 0;
};
ConstantCoding ConstantCodingOf(std::size_t index);

// The constants (indices into ConstantNames) that a calibration of `kind` adjusts.
std::span<const std::size_t> AdjustedConstants(EntryKind kind);

}  // namespace kv::records
