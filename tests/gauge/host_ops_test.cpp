// Waits and the shared host-link routines, in virtual time.
#include "gauge/host_ops.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "gauge/delays.h"
#include "platform/recording_message_boxes.h"
#include "platform/virtual_clock.h"
#include "support/fake_host_link.h"

namespace kv {
namespace {

using test::FakeHostLink;
using test::Op;

// A const Gauge reads the shared state but cannot write it, nor be copied into a Gauge that
// could; the seams stay writable from either.
static_assert(std::is_same_v<decltype(std::declval<const Gauge&>().context()), const GaugeContext&>);
static_assert(std::is_same_v<decltype(std::declval<Gauge&>().context()), GaugeContext&>);
static_assert(!std::is_constructible_v<Gauge, const Gauge&>);
static_assert(!std::is_assignable_v<Gauge&, const Gauge&>);
static_assert(std::is_same_v<decltype(std::declval<const Gauge&>().clock()), Clock&>);
static_assert(std::is_same_v<decltype(std::declval<const Gauge&>().messages()), MessageBoxes&>);
static_assert(std::is_same_v<decltype(std::declval<const Gauge&>().link()), HostLink&>);

struct GaugeFixture : ::testing::Test {
  GaugeFixture() {
    context.hostLink = link;
    context.targetAddress = kGaugeAddress;
  }
  std::shared_ptr<FakeHostLink> link = std::make_shared<FakeHostLink>();
  GaugeContext context;
  VirtualClock clock;
  RecordingMessageBoxes messages;
  Gauge gauge{context, clock, messages};
};

TEST(Delays, DelayMsZeroPumpsOnceAndReturns) {
  VirtualClock clock;
  DelayMs(clock, 0);
  EXPECT_EQ(clock.pumps(), 1U);
  EXPECT_EQ(clock.Elapsed(), 0.0);
}

// The seconds since midnight are single precision, on a grid of 0.24 ms after midnight, 3.9 ms
// from 09:06 and 7.8 ms from 18:12: a wait measured on them would end early late in the day.
TEST(Delays, AWaitLastsItsLengthAtAnyTimeOfDay) {
  const double starts[] = {1.0, 9 * 3600 + 30 * 60, 18 * 3600 + 30 * 60, 23 * 3600 + 59 * 60 + 59.995};
  const std::int32_t lengthsMs[] = {1, 10, 20, 1000, 1500};
  for (double start : starts) {
    for (std::int32_t ms : lengthsMs) {
      SCOPED_TRACE(std::to_string(start) + " s, " + std::to_string(ms) + " ms");
      VirtualClock clock(start);
      DelayMs(clock, ms);
      EXPECT_NEAR(clock.Elapsed(), ms / 1000.0, 1e-9);
    }
    VirtualClock clock(start);
    DelaySeconds(clock, 0.02F);
    EXPECT_NEAR(clock.Elapsed(), static_cast<double>(0.02F), 1e-9);
  }
}

// The raw output's 1000 ms settle across midnight must not be cut at the wrap.
TEST(Delays, AWaitAcrossMidnightLastsItsLength) {
  VirtualClock clock(86399.5);
  DelayMs(clock, 1000);
  EXPECT_NEAR(clock.Elapsed(), 1.0, 1e-9);
  EXPECT_NEAR(clock.SecondsSinceMidnight(), 0.5F, 0.001F);
  EXPECT_EQ(clock.pumps(), 1U);  // the pump before the loop reaches the deadline
}

TEST(Delays, TicksArriveInsideAWait) {
  VirtualClock clock;
  int ticks = 0;
  clock.SetTickHandler([&] { ++ticks; });
  clock.Configure(true, 2000);
  DelayMs(clock, 5000);
  EXPECT_EQ(ticks, 2);
  EXPECT_NEAR(clock.Elapsed(), 5.0, 0.01);
}

TEST_F(GaugeFixture, WriteMacUsesTheMacCommandAndWaits20MsWhateverTheResult) {
  context.macCommand = 0x44;
  link->Fail(Op::WriteWord, 0x44);
  EXPECT_EQ(WriteMac(gauge, 0x0100), FakeHostLink::kFailure);
  EXPECT_NEAR(clock.Elapsed(), 0.020, 0.004);
  EXPECT_EQ(WriteMac(gauge, 0x002D), 0);
  EXPECT_NEAR(clock.Elapsed(), 0.040, 0.008);
  EXPECT_EQ(link->Transcript(), (std::vector<std::string>{"W 0x44 0x0100", "W 0x44 0x002D"}));
  EXPECT_EQ(link->calls()[0].address, 0x17);
}

TEST_F(GaugeFixture, CheckGaugeAnswers) {
  // 0x0D value, 0x00 read fails, 0x0D read fails, expected result
  const struct { std::int16_t rsoc; bool fail00; bool fail0D; HostCode expected; } rows[] = {
      {100, false, false, 0}, {101, false, false, 1}, {-1, false, false, 0},
      {50, true, false, 0},   {50, false, true, 77},  {0, false, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.rsoc << " " << r.fail00 << " " << r.fail0D);
    link = std::make_shared<FakeHostLink>();
    context.hostLink = link;
    link->SetWord(0x0D, r.rsoc);
    if (r.fail00) link->Fail(Op::ReadWord, 0x00);
    if (r.fail0D) link->Fail(Op::ReadWord, 0x0D, 1, 77);
    EXPECT_EQ(CheckGaugeAnswers(gauge), r.expected);
    EXPECT_EQ(link->Transcript(), (std::vector<std::string>{"R 0x00", "R 0x0D"}));
  }
  EXPECT_EQ(clock.Elapsed(), 0.0);
}

TEST_F(GaugeFixture, DrainHostErrorsIsBounded) {
  link->SetPendingErrors(3);
  DrainHostErrors(*link);
  EXPECT_EQ(link->CallsOf(Op::CheckForError).size(), 4U);
  link->SetPendingErrors(-1);
  link->ClearCalls();
  DrainHostErrors(*link);
  EXPECT_EQ(link->CallsOf(Op::CheckForError).size(), static_cast<std::size_t>(kMaxErrorChecks));
}

TEST_F(GaugeFixture, DetachedGaugeFailsEveryTransfer) {
  context.hostLink.reset();
  EXPECT_NE(CheckGaugeAnswers(gauge), 0);
}

}  // namespace
}  // namespace kv
