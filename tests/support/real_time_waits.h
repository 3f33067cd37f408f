// The check every real-time clock passes: late in the day, where the single-precision seconds
// since midnight step by 7.8 ms, a wait is never shorter than asked. Only the lower bound is
// checked, which no load on the machine can break.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "gauge/delays.h"
#include "platform/clock.h"
#include "platform/real_time_clock.h"
#include "support/local_time.h"

namespace kv::test {

// Runs at 20:00 local time with a clock made after the time zone is placed.
template <typename MakeClock>
void ExpectWaitsNeverEndEarlyLateInTheDay(MakeClock makeClock) {
  LocalTimeAt late(20 * 3600);
  ASSERT_NEAR(LocalSecondsSinceMidnight(), 20 * 3600, 5);
  auto clock = makeClock();
  for (int ms : {1, 2, 3, 5, 7, 10, 10, 10, 10, 20}) {
    const auto start = std::chrono::steady_clock::now();
    DelayMs(*clock, ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
  }
}

}  // namespace kv::test
