// The Qt pump's waits never end early, late in the day included. Real time: only the lower bound
// is checked, which no load on the machine can break.
#include "view/qt_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "gauge/delays.h"
#include "platform/real_time_clock.h"
#include "support/local_time.h"

namespace kv {
namespace {

// At 20:00 the single-precision seconds since midnight step by 7.8 ms.
TEST(QtClock, AWaitNeverEndsBeforeItsLengthLateInTheDay) {
  test::LocalTimeAt late(20 * 3600);
  ASSERT_NEAR(LocalSecondsSinceMidnight(), 20 * 3600, 5);
  QtClock clock;
  for (int ms : {1, 2, 3, 5, 7, 10, 10, 10, 10, 20}) {
    const auto start = std::chrono::steady_clock::now();
    DelayMs(clock, ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
  }
}

}  // namespace
}  // namespace kv
