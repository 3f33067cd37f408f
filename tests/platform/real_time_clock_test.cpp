// Waits on the real clock never end early, late in the day included. The one test here on real
// time: it only checks that a wait is not shorter than asked, which no load on the machine can break.
#include "platform/real_time_clock.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/real_time_waits.h"

namespace kv {
namespace {

TEST(RealTimeClock, AWaitNeverEndsBeforeItsLengthLateInTheDay) {
  test::ExpectWaitsNeverEndEarlyLateInTheDay([] { return std::make_unique<RealTimeClock>(); });
}

}  // namespace
}  // namespace kv
