// The time stamp of a reading.
#include "instrument.h"

#include <charconv>
#include <chrono>
#include <ctime>

namespace kv::instruments {

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Only the milliseconds within the current second; adding 1000 and dropping the first digit pads
  // them to three digits: 7 ms gives "1007", then "007".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return std::string(text, length) + "." + std::to_string(1000 + millis).substr(1) + "Z";
}

std::string DecimalText(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  // to_chars without a format writes the shortest text that reads back as the same double; any
  // error gives "?" instead of a number.
  return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

}  // namespace kv::instruments
