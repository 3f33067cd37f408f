// Real time without a GUI: the local clock, and a pump that sleeps until the
// deadline or the next timer tick instead of spinning.
#pragma once

#include <chrono>
#include <functional>

#include "platform/clock.h"

namespace kv {

class RealTimeClock : public Clock, public ScanTimer {
 public:
  float SecondsSinceMidnight() override;
  // Seconds on the steady clock since this clock was made.
  double MonotonicSeconds() override;
  void PumpEvents(double deadline) override;
  void Configure(bool enabled, int intervalMs) override;
  void SetTickHandler(std::function<void()> onTick) override;

  // Lets `seconds` pass, delivering timer ticks as they fall due.
  void Advance(double seconds);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Sleeps until `until` or the next tick, whichever comes first, and fires a due tick.
  void SleepUntil(TimePoint until);

  const TimePoint origin_ = std::chrono::steady_clock::now();
  bool enabled_ = false;
  std::chrono::milliseconds interval_{0};
  TimePoint nextTick_{};
  std::function<void()> onTick_;
};

// Seconds since local midnight from the system clock, in double precision.
double LocalSecondsSinceMidnight();

// The steady clock's time point `seconds` after `origin`, rounded up to its tick,
// so that sleeping until it never ends before those seconds.
std::chrono::steady_clock::time_point SteadyTimeAfter(std::chrono::steady_clock::time_point origin, double seconds);

}  // namespace kv
