// Virtual time: pumping advances a simulated clock to the next thing due, so
// waits of seconds take microseconds while their timing stays checkable.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace kv {

class VirtualClock : public Clock, public ScanTimer {
 public:
  explicit VirtualClock(double startSecondsSinceMidnight = 43200.0);

  float SecondsSinceMidnight() override;
  // Seconds since the midnight before the clock's start, not wrapping.
  double MonotonicSeconds() override { return now_; }
  void PumpEvents(double deadline) override;
  void Configure(bool enabled, int intervalMs) override;
  void SetTickHandler(std::function<void()> onTick) override;

  // Lets `seconds` pass, delivering timer ticks as they fall due.
  void Advance(double seconds);

  // Seconds since this clock was created, in double precision.
  double Elapsed() const { return now_ - start_; }
  std::uint64_t pumps() const { return pumps_; }
  std::uint64_t ticksDelivered() const { return ticks_; }
  bool timerEnabled() const { return timerEnabled_; }
  // Deepest nesting of tick handlers seen so far (ticks delivered from inside a tick's waits).
  int maxTickNesting() const { return maxNesting_; }

 private:
  // Moves the clock to `target` (absolute seconds), firing the first tick due on the way.
  // Returns true when a tick fired (the clock then stands at the tick's time).
  bool AdvanceTo(double target);
  void FireTick();

  double start_;
  double now_;  // absolute seconds counted from the midnight before the start
  bool timerEnabled_ = false;
  int intervalMs_ = 0;
  double nextTick_ = 0.0;
  std::function<void()> onTick_;
  std::uint64_t pumps_ = 0;
  std::uint64_t ticks_ = 0;
  int nesting_ = 0;
  int maxNesting_ = 0;
};

}  // namespace kv
