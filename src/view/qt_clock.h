// The real-time clock and event pump on Qt's event loop.
#pragma once

#include <chrono>

#include "platform/clock.h"

namespace kv {

class QtClock : public Clock {
 public:
  // Local time since midnight.
  float SecondsSinceMidnight() override;
  // Seconds on the steady clock since this clock was made.
  double MonotonicSeconds() override;
  // Processes pending Qt events; with none pending, sleeps in the event loop until
  // the next event or shortly before the deadline, then sleeps the last part
  // precisely, so a wait wakes at its deadline to well under a millisecond
  // without spinning.
  void PumpEvents(double deadline) override;

 private:
  const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

}  // namespace kv
