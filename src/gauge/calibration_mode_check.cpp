// The after-operation calibration-mode check.
#include "gauge/calibration_mode_check.h"

#include "gauge/delays.h"
#include "gauge/host_ops.h"

namespace kv {

namespace {

constexpr std::int32_t kToggleSettleMs = 100;  // as the control waits after its own request

// One read, and a second when the first failed: a single lost transfer does not leave the
// question open.
CalibrationMode ReadTwiceIfNeeded(HostLink& link, std::int16_t address) {
  // At most two status reads; a second Unknown is returned as it stands.
  const CalibrationMode first = InCalibrationMode(link, address);
  return first != CalibrationMode::Unknown ? first : InCalibrationMode(link, address);
}

}  // namespace

bool StatusShowsCalibrationMode(std::int16_t status) {
  constexpr std::uint16_t kCalModeStatusBit = 0x8000;
  // Tested as unsigned so the sign bit is bit 15: any negative status, for example -32768, shows
  // calibration mode.
  return (static_cast<std::uint16_t>(status) & kCalModeStatusBit) != 0;
}

CalibrationMode InCalibrationMode(HostLink& link, std::int16_t address) {
  std::int16_t status = 0;
  // A non-zero host code gives Unknown whatever status holds.
  if (link.ReadSMBusWord_(cmd::kStatus, status, address) != 0) return CalibrationMode::Unknown;
  return StatusShowsCalibrationMode(status) ? CalibrationMode::On : CalibrationMode::Off;
}

// At most five link calls: one or two reads, and only when the result is On, one write and one or
// two more reads. Off and Unknown are returned without writing.
CalibrationMode LeaveCalibrationModeIfOn(HostLink& link, Clock& clock, const CalibrationModeToggle& toggle) {
  const CalibrationMode before = ReadTwiceIfNeeded(link, toggle.address);
  if (before != CalibrationMode::On) return before;
  std::int16_t address = toggle.address;
  // The write's host code is not checked; the status reads that follow decide the result.
  link.WriteSMBusWord_(toggle.macCommand, toggle.toggle, address);
  DelayMs(clock, kToggleSettleMs);
  return ReadTwiceIfNeeded(link, toggle.address);
}

std::string_view CalibrationModeWarning(CalibrationMode mode) {
  switch (mode) {
    case CalibrationMode::On:
      return "The gauge is still in calibration mode and did not leave it when asked. Its readings are wrong "
             "until it leaves: check the connection, then read the gauge again or power-cycle the pack.";
    case CalibrationMode::Unknown:
      return "The gauge's status could not be read after the operation: it may still be in calibration mode. "
             "Check the connection, then read the gauge again.";
    case CalibrationMode::Off: break;
  }
  // Off, and any value outside the enum, give an empty view.
  return {};
}

}  // namespace kv
