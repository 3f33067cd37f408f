// The check after each operation.
#include "station_run/after_operation.h"

namespace kv::station_run {

// Each override forwards to the inner link and passes the code through Count.
HostCode TrafficCounter::ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& address) {
  return Count(ForwardingLink::ReadSMBusWord_(command, word, address));
}

HostCode TrafficCounter::WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& address) {
  return Count(ForwardingLink::WriteSMBusWord_(command, word, address));
}

HostCode TrafficCounter::ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                                         std::int16_t& address) {
  return Count(ForwardingLink::ReadSMBusBlock_(command, bytes, length, address));
}

HostCode TrafficCounter::WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes,
                                         std::int16_t length, std::int16_t& address) {
  return Count(ForwardingLink::WriteSMBusBlock(command, bytes, length, address));
}

OperationTraffic TrafficCounter::Take() { return std::exchange(traffic_, {}); }

// Every transfer is counted, and a code of 0 also counts as answered.
HostCode TrafficCounter::Count(HostCode code) {
  ++traffic_.transfers;
  if (code == 0) ++traffic_.answered;
  return code;
}

CalibrationMode CheckAfterOperation(HostLink& link, Clock& clock, const CalibrationModeToggle& toggle,
                                    OperationTraffic traffic, const TellLeftInCalibrationMode& tell) {
  // Without traffic the gauge's status is not read at all.
  if (traffic.transfers == 0) return CalibrationMode::Off;
  const CalibrationMode mode = LeaveCalibrationModeIfOn(link, clock, toggle);
  // Off is never told. Unknown is told only when the gauge answered at least once during the
  // operation.
  if (mode == CalibrationMode::On || (mode == CalibrationMode::Unknown && traffic.answered > 0)) {
    if (tell) tell(mode, CalibrationModeWarning(mode));
  }
  return mode;
}

CalibrationMode CheckAfterOperation(TrafficCounter& counter, Clock& clock, const CalibrationModeToggle& toggle,
                                    const TellLeftInCalibrationMode& tell) {
  const OperationTraffic traffic = counter.Take();
  // The check's own transfers go through the counter as the link, so they are counted.
  const CalibrationMode mode = CheckAfterOperation(counter, clock, toggle, traffic, tell);
  // This second Take discards the check's own transfers, so the next operation's count starts at
  // zero.
  counter.Take();
  return mode;
}

bool ReadsAfterCalibration(OperationTraffic traffic) { return traffic.answered > 0; }

}  // namespace kv::station_run
