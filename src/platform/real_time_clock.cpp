// Real time without a GUI.
#include "platform/real_time_clock.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace kv {

// Whole seconds come from the local broken-down time, so the time zone and daylight saving follow
// localtime_r; the sub-second part comes from the system clock's own count. Example: 14:05:09 and
// a quarter gives 14*3600 + 5*60 + 9 + 0.25 = 50709.25.
double LocalSecondsSinceMidnight() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto sinceEpoch = now.time_since_epoch();
  // duration_cast to seconds truncates, so for any time after the epoch this leaves the fraction
  // in [0, 1).
  const double fraction =
      std::chrono::duration<double>(sinceEpoch - std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch)).count();
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

std::chrono::steady_clock::time_point SteadyTimeAfter(std::chrono::steady_clock::time_point origin, double seconds) {
  return origin + std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

float RealTimeClock::SecondsSinceMidnight() { return static_cast<float>(LocalSecondsSinceMidnight()); }

double RealTimeClock::MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

void RealTimeClock::PumpEvents(double deadline) {
  // `deadline` is in the units MonotonicSeconds returns (seconds since origin_), so it is turned
  // back into a steady time point; with a deadline already past, the max makes SleepUntil return
  // at once, though a tick already due still fires.
  const TimePoint until = SteadyTimeAfter(origin_, deadline);
  SleepUntil(std::max(until, std::chrono::steady_clock::now()));
}

// The tick schedule restarts one interval from now only when the timer is switched on or its
// interval changes; re-enabling with the same interval keeps the old phase. An interval of zero or
// less leaves the timer off whatever `enabled` says.
void RealTimeClock::Configure(bool enabled, int intervalMs) {
  const std::chrono::milliseconds interval(intervalMs);
  if (enabled && (!enabled_ || interval != interval_)) nextTick_ = std::chrono::steady_clock::now() + interval;
  enabled_ = enabled && intervalMs > 0;
  interval_ = interval;
}

void RealTimeClock::SetTickHandler(std::function<void()> onTick) { onTick_ = std::move(onTick); }

// The loop is needed because SleepUntil returns after delivering one tick; a negative span is
// taken as zero.
void RealTimeClock::Advance(double seconds) {
  const TimePoint until = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  while (std::chrono::steady_clock::now() < until) SleepUntil(until);
}

void RealTimeClock::SleepUntil(TimePoint until) {
  if (enabled_ && nextTick_ <= until) {
    std::this_thread::sleep_until(nextTick_);
    // The next tick is scheduled before the handler runs, so a pump from inside the handler waits
    // for the next tick rather than refiring this one; when the clock has fallen more than an
    // interval behind, missed ticks are skipped, not fired in a burst.
    nextTick_ += interval_;
    if (nextTick_ < std::chrono::steady_clock::now()) nextTick_ = std::chrono::steady_clock::now() + interval_;
    if (onTick_) onTick_();
    return;
  }
  std::this_thread::sleep_until(until);
}

}  // namespace kv
