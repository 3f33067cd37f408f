// Live readings, the timer and the calibration-mode bracket against the simulated gauge.
#include <gtest/gtest.h>

#include <algorithm>

#include "bench_fixture.h"
#include "control/control_form.h"
#include "control/panel.h"
#include "support/fake_host_link.h"

namespace kv::test {
namespace {

// The two word writes of 0 to command 0x00, in the trace's own wording. A reading and a
// calibration-mode exit are both expected to end with exactly this pair.
const std::vector<std::string> kTwoZeroWrites = {"WriteSMBusWord_ 0x00 0x0000", "WriteSMBusWord_ 0x00 0x0000"};

// Returns the last n elements, or the whole vector if it holds fewer. std::min stops the start
// iterator from stepping before begin. For example, five transfers with n = 2 give the fourth and
// fifth.
std::vector<std::string> Tail(const std::vector<std::string>& v, std::size_t n) {
  return {v.end() - static_cast<std::ptrdiff_t>(std::min(n, v.size())), v.end()};
}

// With the Updates box unset, neither a direct tick nor ten seconds of clock time may put anything
// on the trace.
TEST_F(ControlOnBench, TickWithUpdatesOffSendsNothing) {
  ShowQuietly();
  control->TimerTick();
  clock->Advance(10.0);
  EXPECT_EQ(TraceLines(), std::vector<std::string>{});
}

// A full reading brackets its reads with calibration mode. It must finish with the two zero
// writes, report nothing, and leave the gauge out of calibration mode.
TEST_F(ControlOnBench, ReadingEndsWithTwoZeroWordWrites) {
  ShowQuietly();
  control->ReadandDisplayAllDeviceDataonDisplay();
  EXPECT_EQ(Tail(Transfers(), 2), kTwoZeroWrites);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_FALSE(gauge->InCalibrationMode());
}

TEST_F(ControlOnBench, CurrentWordIsShownSigned) {
  // The current word is a 16-bit two's-complement value: 0xF830 is 63536, and 63536 - 65536 gives
  // the -2000 the box must show.
  scenario.words[0x0A] = 0xF830;
  ShowQuietly();
  EXPECT_EQ(Text(ctl::kMeasCurrent), "-2000");
}

TEST_F(ControlOnBench, FailedCurrentReadLeavesTheGaugeInCalibrationMode) {
  ShowQuietly();
  // The fault is added only after the first start-up has read normally. The gauge and link are
  // then rebuilt around it, so the reading that runs on reattach fails on the 0x0A word.
  scenario.faults.fail.push_back({TransferOp::ReadWord, 0x0A, 0, false});
  gauge = std::make_shared<SimulatedGauge>(scenario);
  link = std::make_shared<TraceLink>(gauge, trace, [this] { return clock->Elapsed(); });
  control->AttachToHost(link);
  EXPECT_EQ(messages.texts(),
            std::vector<std::string>{
                "Unable to read current attempting current calibration. Current calibration was not performed."});
  // After the failed current read the gauge is left in calibration mode, while the voltage box
  // still shows 3990.
  EXPECT_TRUE(gauge->InCalibrationMode());
  EXPECT_EQ(Text(ctl::kMeasVoltage), "3990");
}

TEST_F(ControlOnBench, EnterCalibrationModeIgnoresItsMode) {
  ShowQuietly();
  // The argument has no effect. Entering with 5 returns 0 and sends the same transfers as entering
  // with the default, and the calibrate button stays disabled while the mode is on.
  EXPECT_EQ(control->EnterCalibrationMode(5), 0);
  const auto withFive = Transfers();
  EXPECT_FALSE(Enabled(ctl::kBtnCalibrate));
  control->ExitCalibrationMode();
  ClearTrace();
  EXPECT_EQ(control->EnterCalibrationMode(), 0);
  EXPECT_EQ(Transfers(), withFive);
}

TEST_F(ControlOnBench, EnterCalibrationModeRefusedByTheGauge) {
  scenario.faults.calibrationMode = CalibrationModeFault::Refuse;
  // Build recreates the fixture around the refusing gauge. The start-up messages are cleared so
  // that only the refusal from EnterCalibrationMode is left to compare.
  Build();
  control->AttachToHost(link);
  messages.clear();
  EXPECT_EQ(control->EnterCalibrationMode(), 1);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Unable to request device to output cal values."});
  EXPECT_FALSE(Enabled(ctl::kBtnCalibrate));
}

TEST_F(ControlOnBench, ExitWhenNotInCalibrationModeStillEnablesAndWritesBothZeros) {
  ShowQuietly();
  control->panel().SetEnabled(ctl::kBtnPackCurrent, false);
  // The timer starts off with a 2000 interval. Exit must switch it on because Updates is set, even
  // though calibration mode was never entered.
  clock->Configure(false, 2000);
  control->panel().SetValue(ctl::kUpdates, 1);
  EXPECT_EQ(control->ExitCalibrationMode(), 0);
  EXPECT_TRUE(Enabled(ctl::kBtnPackCurrent));
  EXPECT_TRUE(clock->timerEnabled());
  const auto t = Transfers();
  // The handler refreshed (answer check first), then the two zero writes.
  ASSERT_GE(t.size(), 4U);
  EXPECT_EQ(t[0], "ReadSMBusWord_ 0x00");
  EXPECT_EQ(t[1], "ReadSMBusWord_ 0x0D");
  EXPECT_EQ(Tail(t, 2), kTwoZeroWrites);
}

// With Updates set, every tick re-reads the gauge, and the shown voltage is 10 below the bench
// value (3700 shows as 3690, 3800 as 3790). A tick that arrives during a reading's own waits may
// nest only one level, hence the bound of 2.
TEST_F(ControlOnBench, ContinuousUpdatesRefreshEveryTickWithBoundedNesting) {
  ShowQuietly();
  control->panel().SetValue(ctl::kUpdates, 1);
  SetBench("cellVoltage", "3700");
  clock->Advance(2.0);  // the first tick
  EXPECT_EQ(Text(ctl::kMeasVoltage), "3690");
  SetBench("cellVoltage", "3800");
  const auto ticks = clock->ticksDelivered();
  clock->Advance(60.0);
  EXPECT_EQ(Text(ctl::kMeasVoltage), "3790");
  EXPECT_GT(clock->ticksDelivered(), ticks);
  EXPECT_LE(clock->maxTickNesting(), 2);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_FALSE(gauge->InCalibrationMode());
}

TEST_F(ControlOnBench, TickInsideAReadingsWaitSendsNothing) {
  ShowQuietly();
  control->panel().SetValue(ctl::kUpdates, 1);
  std::size_t linesWhenTickFired = 0;
  std::size_t linesAfterTick = 0;
  // The handler counts trace lines before and after calling TimerTick from inside the reading's
  // waits. Equal counts prove that a nested tick sends nothing while a reading is under way.
  clock->SetTickHandler([&] {
    linesWhenTickFired = TraceLines().size();
    control->TimerTick();
    linesAfterTick = TraceLines().size();
  });
  clock->Configure(true, 2000);
  control->ReadandDisplayAllDeviceDataonDisplay();  // takes far longer than 2 s
  EXPECT_GT(clock->ticksDelivered(), 0U);
  EXPECT_EQ(linesAfterTick, linesWhenTickFired);
}

TEST_F(ControlOnBench, HostCallsDuringATicksWaitAreRefused) {
  ShowQuietly();
  control->panel().SetValue(ctl::kUpdates, 1);
  const auto otherLink = std::make_shared<FakeHostLink>();
  bool inTick = false;
  bool called = false;
  bool busyWhenCalled = false;
  std::size_t linesBefore = 0;
  std::size_t linesAfter = 0;
  std::int32_t entered = -1;
  std::int32_t rowRead = -1;
  std::int32_t rowWritten = -1;
  // The first tick refreshes the readings; a tick that falls into its waits plays the host.
  clock->SetTickHandler([&] {
    if (!inTick) {
      inTick = true;
      control->TimerTick();
      inTick = false;
      return;
    }
    // Only the first nested tick plays the host, so each refused call is made exactly once.
    if (called) return;
    called = true;
    busyWhenCalled = control->Busy();
    linesBefore = TraceLines().size();
    control->ReadandDisplayAllDeviceDataonDisplay();
    entered = control->EnterCalibrationMode();
    control->ExitCalibrationMode();
    CalibrationRowBytes row{};
    rowRead = control->ReadCalibrationRow(row);
    rowWritten = control->WriteCalibrationRow(row);
    // Attaching another link is refused as well. The context keeps the first link, and the other
    // link records no call.
    control->AttachToHost(otherLink);
    linesAfter = TraceLines().size();
  });
  clock->Configure(true, 2000);
  clock->Advance(30.0);

  ASSERT_TRUE(called);
  EXPECT_TRUE(busyWhenCalled);
  EXPECT_EQ(linesAfter, linesBefore) << "a refused call sent something";
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(rowRead, 1);
  EXPECT_EQ(rowWritten, 1);
  EXPECT_EQ(context.hostLink, link);
  EXPECT_TRUE(otherLink->calls().empty());
  // Six calls were made (reading, enter, exit, read row, write row, attach), and each must produce
  // the busy message once.
  EXPECT_EQ(messages.texts(), std::vector<std::string>(6, "Another operation with the device is in progress. Please "
                                                           "wait until it has finished and try again."));
  // The outer reading still closes its calibration bracket and shows its voltage.
  EXPECT_FALSE(gauge->InCalibrationMode());
  EXPECT_EQ(Text(ctl::kMeasVoltage), "3990");
}

}  // namespace
}  // namespace kv::test
