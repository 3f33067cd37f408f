// The check a front end makes after every operation: is the gauge still in calibration mode,
// and if so, one attempt to leave it. A gauge left in it reads wrong until it leaves.
#pragma once

#include <cstdint>
#include <string_view>

#include "gauge/host_link.h"
#include "platform/clock.h"

namespace kv {

enum class CalibrationMode { Off, On, Unknown };

// Bit 15 of status word 0xB1: set while the gauge is in calibration mode.
bool StatusShowsCalibrationMode(std::int16_t status);

// Reads status word 0xB1 once and tests bit 15; Unknown when the read failed.
CalibrationMode InCalibrationMode(HostLink& link, std::int16_t address);

// What leaving takes: the gauge's address and the control's configured commands.
struct CalibrationModeToggle {
  std::int16_t address = 0;
  std::int16_t macCommand = 0;  // the manufacturer-access command
  std::int16_t toggle = 0;      // the word that enters and leaves calibration mode (calModeCommand)
};

// Reads the status word (once more when the read failed). When it shows calibration mode,
// writes the toggle once, waits for the gauge and reads the status word again (twice at most).
// Returns what the last read showed: On means the gauge did not leave.
CalibrationMode LeaveCalibrationModeIfOn(HostLink& link, Clock& clock, const CalibrationModeToggle& toggle);

// What the operator is told: for On, that the gauge is still in calibration mode; for Unknown,
// that it may be. Empty for Off.
std::string_view CalibrationModeWarning(CalibrationMode mode);

}  // namespace kv
