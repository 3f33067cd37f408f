// Voltage and temperature calibration: pack voltage and temperature offsets from reference readings.
#pragma once

#include <array>
#include <cstdint>

#include "gauge/gauge_context.h"
#include "gauge/gauge.h"

namespace kv {

// An actual temperature of exactly this value marks a sensor that is not selected.
inline constexpr double kSensorNotSelected = -300.0;

struct TemperatureOffset {
  int status = 1;            // 0 in range, 1 out of range
  std::uint8_t newByte = 0;  // with status 0: the new offset as a signed byte
};

// v = (actual - measured) * 10 + oldOffset, rounded half to even; in range when -128..127.
// Throws RunTimeError("Overflow") when v leaves the 16-bit range.
TemperatureOffset ComputeTemperatureOffset(double actual, double measured, double oldOffset);

// cellVoltages: [0] actual, [1] measured (mV). temperatures: [0],[1] actual internal and
// external, [5],[6] measured (degrees C). 0 when the row was written and verified; 1 after a message.
// `rowWriteSent`, when given, is set once the patched row goes to the gauge: from then on the
// offsets may have changed, whatever the result.
std::int32_t CalibrateVoltageTemperature(Gauge& gauge, Bool16& voltageSelected, Bool16& temperatureSelected,
                                         std::array<std::int16_t, 2>& cellVoltages,
                                         std::array<double, 10>& temperatures, bool* rowWriteSent = nullptr);

}  // namespace kv
