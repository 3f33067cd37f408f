// The check after each operation, as every front end makes it: the gauge's status word read, one
// attempt to leave calibration mode when the gauge is still in it, and what the operator is told.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <string_view>

#include "gauge/calibration_mode_check.h"
#include "gauge/host_link.h"
#include "platform/clock.h"

namespace kv::station_run {

// An operation's traffic on the bus: the transfers it made and how many of them the gauge answered.
struct OperationTraffic {
  std::uint64_t transfers = 0;
  std::uint64_t answered = 0;
};

// Forwards every transfer and counts them, and those the gauge answered, since the last Take.
class TrafficCounter final : public ForwardingLink {
 public:
  using ForwardingLink::ForwardingLink;
  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& address) override;
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& address) override;
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& address) override;
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& address) override;

  // The traffic since the last Take; the count starts again.
  OperationTraffic Take();
  // The traffic since the last Take, counted on.
  OperationTraffic Seen() const { return traffic_; }

 private:
  HostCode Count(HostCode code);
  OperationTraffic traffic_;
};

// Called when the operator must be told: the gauge stayed in calibration mode (On), or its
// status could not be read although it answered in the operation (Unknown). The front end shows
// `warning` in a critical box and the run's record closes `error`.
using TellLeftInCalibrationMode = std::function<void(CalibrationMode mode, std::string_view warning)>;

// After an operation with `traffic`: nothing when it did not talk to the gauge. Otherwise the
// status word read and the gauge asked once to leave calibration mode when it is in it; a gauge
// that never answered in the operation has been reported by the operation itself, so its
// unreadable status is not told again. Returns what the last read showed (Off without traffic).
CalibrationMode CheckAfterOperation(HostLink& link, Clock& clock, const CalibrationModeToggle& toggle,
                                    OperationTraffic traffic, const TellLeftInCalibrationMode& tell);

// The same through `counter`, with the traffic since its last Take; the check's own transfers
// are not counted in the next operation's.
CalibrationMode CheckAfterOperation(TrafficCounter& counter, Clock& clock, const CalibrationModeToggle& toggle,
                                    const TellLeftInCalibrationMode& tell);

// After a calibration that made `traffic`: whether the front end reads the gauge once more, so
// that the panel's measured values are read after the calibration, not before it. Not when the
// calibration sent nothing (refused at the panel, as every calibration is with continuous
// updates on) or the gauge answered none of it: nothing changed on the gauge, and a reading
// would only fail again.
bool ReadsAfterCalibration(OperationTraffic traffic);

}  // namespace kv::station_run
