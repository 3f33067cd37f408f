// The after-operation check's rule, which every front end follows: when it reads the gauge, and
// when the operator is told (and the record closes `error`).
#include "station_run/after_operation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "gauge/host_ops.h"
#include "platform/virtual_clock.h"
#include "support/fake_host_link.h"

namespace kv::station_run {
namespace {

constexpr CalibrationModeToggle kToggle{0x0B, 0x00, 0x2D};
constexpr std::int16_t kInCalibrationMode = static_cast<std::int16_t>(0x8000);

struct Case {
  const char* name;
  OperationTraffic traffic;
  std::optional<std::int16_t> status;  // none: the status word cannot be read
  bool reads;                          // the check reads the status word
  std::optional<CalibrationMode> told;  // what the operator is told of; none: nothing
};

TEST(AfterOperation, ReadsOnlyAfterTrafficAndTellsWhatTheGaugeDidNotSayItself) {
  const Case cases[] = {
      {"no traffic: no read", {0, 0}, kInCalibrationMode, false, std::nullopt},
      {"out of calibration mode", {3, 3}, 0, true, std::nullopt},
      {"stays in calibration mode", {3, 3}, kInCalibrationMode, true, CalibrationMode::On},
      {"status unreadable after an answer", {3, 1}, std::nullopt, true, CalibrationMode::Unknown},
      {"status unreadable, the gauge never answered", {3, 0}, std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeHostLink link;
    if (c.status) {
      link.SetWord(cmd::kStatus, *c.status);
    } else {
      link.Fail(test::Op::ReadWord, cmd::kStatus, -1);
    }
    VirtualClock clock;
    std::optional<CalibrationMode> told;
    CheckAfterOperation(link, clock, kToggle, c.traffic,
                        [&](CalibrationMode mode, std::string_view warning) {
                          told = mode;
                          EXPECT_EQ(warning, CalibrationModeWarning(mode));
                        });
    EXPECT_EQ(!link.CallsOf(test::Op::ReadWord).empty(), c.reads);
    EXPECT_EQ(told, c.told);
  }
}

// Through the counter: the operation's transfers decide, and the check's own are not counted in
// the next operation's, so a step that talks to nobody reads nothing.
TEST(AfterOperation, TheCounterTakesTheOperationsTrafficAndDropsTheChecksOwn) {
  auto fake = std::make_shared<test::FakeHostLink>();
  fake->SetWord(cmd::kStatus, 0);
  TrafficCounter counter(fake);
  VirtualClock clock;
  std::int16_t word = 0;
  std::int16_t address = 0x0B;
  counter.ReadSMBusWord_(0x09, word, address);
  CheckAfterOperation(counter, clock, kToggle, {});
  EXPECT_EQ(fake->CallsOf(test::Op::ReadWord).size(), 2U);
  CheckAfterOperation(counter, clock, kToggle, {});
  EXPECT_EQ(fake->CallsOf(test::Op::ReadWord).size(), 2U);
}

}  // namespace
}  // namespace kv::station_run
