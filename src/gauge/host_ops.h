// The small routines every gauge conversation shares: error draining, MAC writes, the answer check.
#pragma once

#include <cstdint>

#include "gauge/gauge.h"

namespace kv {

// Commands of the gauge's SMBus command table.
namespace cmd {
inline constexpr std::int16_t kManufacturerAccess = 0x00;
inline constexpr std::int16_t kTemperature = 0x08;
inline constexpr std::int16_t kVoltage = 0x09;
inline constexpr std::int16_t kCurrent = 0x0A;
inline constexpr std::int16_t kRelativeStateOfCharge = 0x0D;
inline constexpr std::int16_t kIdentifyWriteA = 0x20;
inline constexpr std::int16_t kIdentifyWriteB = 0x22;
inline constexpr std::int16_t kRawBlock = 0x23;
inline constexpr std::int16_t kDataFlashBlock = 0x2F;
inline constexpr std::int16_t kStatus = 0xB1;
}  // namespace cmd

inline constexpr std::int32_t kMacSettleMs = 20;
// CheckForError loops stop after this many calls, so a host that never clears
// its error cannot freeze the panel.
inline constexpr int kMaxErrorChecks = 1000;

// Calls CheckForError until it returns 0 (bounded).
void DrainHostErrors(HostLink& link);

// Writes `word` with the manufacturer-access command (GaugeContext.macCommand),
// then waits 20 ms whatever the result; returns the host's code.
HostCode WriteMac(const Gauge& gauge, std::int16_t word);

// 0 when the gauge answers: reads 0x00 (ignored), then 0x0D, which must not exceed 100.
// Returns the host code of the 0x0D read when it failed, 1 for a value above 100.
HostCode CheckGaugeAnswers(const Gauge& gauge);

}  // namespace kv
