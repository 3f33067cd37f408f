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

// Each constant as the control shows its value text.
std::vector<NamedText> DecodeConstants(const Row& row);

// Each constant as a number, for statistics (F4 gains rounded to four decimals, as shown).
std::array<double, kConstantCount> ConstantValues(const Row& row);

// One constant (an index into ConstantNames) as a number.
double ConstantValue(const Row& row, std::size_t index);

// The constants (indices into ConstantNames) that a calibration of `kind` adjusts.
std::span<const std::size_t> AdjustedConstants(EntryKind kind);

}  // namespace kv::records
