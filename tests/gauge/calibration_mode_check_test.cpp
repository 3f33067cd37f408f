// The front ends' after-operation check: read the status word, leave calibration mode once if
// the gauge is still in it, and say what the last read showed.
#include "gauge/calibration_mode_check.h"

#include <gtest/gtest.h>

#include "platform/virtual_clock.h"
#include "support/fake_host_link.h"

namespace kv {
namespace {

using test::FakeHostLink;
using test::Op;

constexpr std::int16_t kStatus = 0xB1;
// Bit 15 as a signed 16-bit word; the cast is needed because 0x8000 does not fit an int16_t.
constexpr std::int16_t kOn = static_cast<std::int16_t>(0x8000);
// In the transcripts, 0x44 is written with 0x2D to leave the mode.
constexpr CalibrationModeToggle kToggle{0x17, 0x44, 0x2D};

// The status is read at most twice. One failed read is retried once. A second failure gives
// Unknown with no write. After a write, the second read decides between On and Off.
TEST(CalibrationModeCheck, LeavesOnceAndReportsWhatTheLastReadShowed) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> statuses;  // successive status words
    int failedReads;                     // the first reads fail
    CalibrationMode result;
    std::vector<std::string> transcript;
  };
  const Case cases[] = {
      {"out of calibration mode", {0}, 0, CalibrationMode::Off, {"R 0xB1"}},
      {"leaves when asked", {kOn, 0}, 0, CalibrationMode::Off, {"R 0xB1", "W 0x44 0x002D", "R 0xB1"}},
      {"stays in it", {kOn, kOn}, 0, CalibrationMode::On, {"R 0xB1", "W 0x44 0x002D", "R 0xB1"}},
      {"one lost read is read again", {0}, 1, CalibrationMode::Off, {"R 0xB1", "R 0xB1"}},
      {"unreadable", {0}, 2, CalibrationMode::Unknown, {"R 0xB1", "R 0xB1"}},
      // Only bit 15 counts.
      {"other bits set", {0x7FFF}, 0, CalibrationMode::Off, {"R 0xB1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHostLink link;
    VirtualClock clock;
    link.QueueWords(kStatus, c.statuses);
    // The first failedReads reads of the status fail.
    if (c.failedReads > 0) link.Fail(Op::ReadWord, kStatus, c.failedReads);
    EXPECT_EQ(LeaveCalibrationModeIfOn(link, clock, kToggle), c.result);
    EXPECT_EQ(link.Transcript(), c.transcript);
    // Only Off has an empty warning; On and Unknown both produce one.
    EXPECT_EQ(CalibrationModeWarning(c.result).empty(), c.result == CalibrationMode::Off);
  }
}

TEST(CalibrationModeCheck, WaitsForTheGaugeBeforeReadingAgain) {
  FakeHostLink link;
  VirtualClock clock;
  link.QueueWords(kStatus, {kOn, 0});
  double readAgainAt = 0;
  link.SetObserver([&](const test::Call& call) {
    // Overwritten on each read, so it ends holding the time of the second read, 100 ms into the
    // run.
    if (call.op == Op::ReadWord) readAgainAt = clock.Elapsed();
  });
  LeaveCalibrationModeIfOn(link, clock, kToggle);
  EXPECT_NEAR(readAgainAt, 0.100, 0.001);
}

}  // namespace
}  // namespace kv
