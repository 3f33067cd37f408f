// Pack current calibration: sense-resistor gain and capacity gain from a known current.
#pragma once

#include <cstdint>
#include <string>

#include "gauge/gauge.h"

namespace kv {

// 2^32 / 3600 to four decimal places.
inline constexpr double kCapacityGainFactor = 1193046.4711;

// `actualCurrentText` is the operator's text in mA. 0 when both gains were
// written and verified; 1 after a message. An actual current of the other sign
// than the measured one is refused before anything is written.
std::int32_t CalibratePackCurrent(Gauge& gauge, std::string& actualCurrentText);

}  // namespace kv
