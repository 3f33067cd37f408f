// Virtual time for tests and the headless driver.
#include "platform/virtual_clock.h"

#include <algorithm>
#include <cmath>

namespace kv {

VirtualClock::VirtualClock(double startSecondsSinceMidnight)
    : start_(startSecondsSinceMidnight), now_(startSecondsSinceMidnight) {}

// Only this reading wraps at a day; MonotonicSeconds keeps counting past midnight.
float VirtualClock::SecondsSinceMidnight() {
  return static_cast<float>(std::fmod(now_, kSecondsPerDay));
}

void VirtualClock::PumpEvents(double deadline) {
  ++pumps_;
  // The max keeps a past deadline from moving the clock back, while a tick already due still
  // fires.
  AdvanceTo(std::max(deadline, now_));
}

void VirtualClock::Configure(bool enabled, int intervalMs) {
  if (enabled && (!timerEnabled_ || intervalMs != intervalMs_)) {
    // Same rule as the real clock: the schedule restarts only on switching on or an interval
    // change.
    nextTick_ = now_ + intervalMs / 1000.0;
  }
  timerEnabled_ = enabled && intervalMs > 0;
  intervalMs_ = intervalMs;
}

void VirtualClock::SetTickHandler(std::function<void()> onTick) { onTick_ = std::move(onTick); }

// Each AdvanceTo fires at most one tick, so the loop repeats until the target is reached. Example:
// interval 100 ms from 0, Advance(0.25) fires at 0.1 and 0.2, then stands at 0.25.
void VirtualClock::Advance(double seconds) {
  const double target = now_ + std::max(0.0, seconds);
  while (now_ < target) AdvanceTo(target);
  AdvanceTo(now_);  // deliver a tick that falls exactly on the target
}

bool VirtualClock::AdvanceTo(double target) {
  if (timerEnabled_ && nextTick_ <= target) {
    // A tick that became overdue (for instance scheduled while a handler ran) fires at the current
    // time instead of moving the clock back.
    now_ = std::max(now_, nextTick_);
    nextTick_ = now_ + intervalMs_ / 1000.0;
    FireTick();
    return true;
  }
  now_ = std::max(now_, target);
  return false;
}

void VirtualClock::FireTick() {
  ++ticks_;
  if (!onTick_) return;
  // The handler may pump and so fire further ticks inside this one; the count records how deep
  // that goes.
  ++nesting_;
  maxNesting_ = std::max(maxNesting_, nesting_);
  onTick_();
  --nesting_;
}

}  // namespace kv
