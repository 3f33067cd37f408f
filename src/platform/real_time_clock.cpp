// Real time without a GUI.
#include "platform/real_time_clock.h"

#include <ctime>
#include <thread>

namespace kv {

namespace {
constexpr double kSecondsPerDay = 86400.0;
}

double LocalSecondsSinceMidnight() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto sinceEpoch = now.time_since_epoch();
  const double fraction =
      std::chrono::duration<double>(sinceEpoch - std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch)).count();
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

float RealTimeClock::SecondsSinceMidnight() { return static_cast<float>(LocalSecondsSinceMidnight()); }

void RealTimeClock::PumpEvents(float deadline) {
  const double now = LocalSecondsSinceMidnight();
  // A deadline beyond the end of the day is reached at midnight, when the clock wraps.
  double remaining = std::min(static_cast<double>(deadline), kSecondsPerDay) - now;
  if (remaining < 0) remaining = 0;
  SleepUntil(std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(remaining)));
}

void RealTimeClock::Configure(bool enabled, int intervalMs) {
  const std::chrono::milliseconds interval(intervalMs);
  if (enabled && (!enabled_ || interval != interval_)) nextTick_ = std::chrono::steady_clock::now() + interval;
  enabled_ = enabled && intervalMs > 0;
  interval_ = interval;
}

void RealTimeClock::SetTickHandler(std::function<void()> onTick) { onTick_ = std::move(onTick); }

void RealTimeClock::Advance(double seconds) {
  const TimePoint until = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
  while (std::chrono::steady_clock::now() < until) SleepUntil(until);
}

void RealTimeClock::SleepUntil(TimePoint until) {
  if (enabled_ && nextTick_ <= until) {
    std::this_thread::sleep_until(nextTick_);
    nextTick_ += interval_;
    if (nextTick_ < std::chrono::steady_clock::now()) nextTick_ = std::chrono::steady_clock::now() + interval_;
    if (onTick_) onTick_();
    return;
  }
  std::this_thread::sleep_until(until);
}

}  // namespace kv
