// Places the process's local time of day through TZ, for tests of real-time clocks late in the day.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace kv::test {

// While it lives, local time is `secondsSinceMidnight` from now on (to the second), whatever the
// machine's time: TZ is set to the offset from UTC that puts it there. TZ is restored afterwards.
class LocalTimeAt {
 public:
  explicit LocalTimeAt(long secondsSinceMidnight) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    constexpr auto kDay = static_cast<long>(kSecondsPerDay);
    long offset = (secondsSinceMidnight - static_cast<long>(std::time(nullptr) % kDay)) % kDay;
    if (offset > kDay / 2) offset -= kDay;
    if (offset <= -kDay / 2) offset += kDay;
    const long magnitude = offset < 0 ? -offset : offset;
    char tz[32];
    // POSIX TZ offsets count west of Greenwich: "-" puts local time ahead of UTC.
    std::snprintf(tz, sizeof tz, "KVT%c%02ld:%02ld:%02ld", offset >= 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60, magnitude % 60);
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalTimeAt() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalTimeAt(const LocalTimeAt&) = delete;
  LocalTimeAt& operator=(const LocalTimeAt&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace kv::test
