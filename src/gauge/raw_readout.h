// Raw cell voltage and both temperatures, switching the temperature sensor through its data-flash bit.
#pragma once

#include <cstdint>
#include <string>

#include "gauge/gauge.h"

namespace kv {

// Row 15 holds the temperature-select bit (byte 12, bit 0: clear = command
// 0x08 reports the internal sensor, set = the external one). The request word
// goes out with command 0x00 itself, not through WriteMac.
inline constexpr std::int16_t kTemperatureSelectRowRequest = 0x010F;
inline constexpr std::size_t kTemperatureSelectByte = 12;
inline constexpr std::uint8_t kTemperatureSelectBit = 0x01;

// Degrees C of a 0.1 K temperature word (taken as unsigned), as "00.00".
std::string TemperatureText(std::int16_t word);

// Which of the three values a call read from the gauge and stored.
struct RawValuesRead {
  bool cellVoltage = false;
  bool internalTemperature = false;
  bool externalTemperature = false;
};

// Sets measuredCellVoltage and both temperature texts: reads the voltage and
// one temperature in raw calibration output, flips the select bit in row 15
// (verified by a read-back), re-enters raw output and reads the other
// temperature, then leaves raw output. Each call leaves the bit inverted, so
// calls alternate internal-first and external-first.
// 0 when both temperatures were read (also when entering or leaving raw output
// failed: those only show their message); 1 after any other failure, which
// shows its message and stops at once. `read`, when given, says which values
// were read (a value not read keeps 0, "0" or what the host left).
int ReadRawVoltageTemperature(Gauge& gauge, RawValuesRead* read = nullptr);

}  // namespace kv
