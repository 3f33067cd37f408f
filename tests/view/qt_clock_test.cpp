// The Qt pump's waits never end early, late in the day included. Real time: only the lower bound
// is checked, which no load on the machine can break.
#include "view/qt_clock.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/real_time_waits.h"

namespace kv {
namespace {

TEST(QtClock, AWaitNeverEndsBeforeItsLengthLateInTheDay) {
  test::ExpectWaitsNeverEndEarlyLateInTheDay([] { return std::make_unique<QtClock>(); });
}

}  // namespace
}  // namespace kv
