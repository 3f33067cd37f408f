// The clock and event pump seam: the only way the control's logic sees time pass.
#pragma once

#include <functional>

namespace kv {

// The length of a day on the time-of-day clock.
inline constexpr double kSecondsPerDay = 86400.0;

class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since local midnight in single precision; drops to 0 at midnight.
  virtual float SecondsSinceMidnight() = 0;

  // Seconds on a clock that only ever moves forward, steadily, whatever the
  // time of day, midnight and changes of the wall clock; in double precision
  // from an origin of the implementation's choosing. Waits are measured on it.
  virtual double MonotonicSeconds() = 0;

  // Processes the pending events (timer ticks, clicks). An implementation may
  // block until the next event arrives or the clock reaches `deadline`
  // (in MonotonicSeconds), but never past the deadline, so a wait does not
  // keep a core busy. Events run on the caller's stack, as with the host's
  // message loop.
  virtual void PumpEvents(double deadline) = 0;
};

// The control's one timer (tmrScan). The platform delivers `onTick` from its
// event pump every `intervalMs` while enabled.
class ScanTimer {
 public:
  virtual ~ScanTimer() = default;
  // Enabling a disabled timer starts a new interval; re-enabling an enabled
  // one keeps its phase: the next tick falls one interval after the last.
  virtual void Configure(bool enabled, int intervalMs) = 0;
  virtual void SetTickHandler(std::function<void()> onTick) = 0;
};

}  // namespace kv
