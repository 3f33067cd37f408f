// The voltage and temperature calibration takes only measured values read in the latest reading
// and not yet used by a calibration: never a box left over from a failed, earlier or used reading.
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "control/panel.h"

namespace kv::test {
namespace {

std::string NotReadRefusal(const std::string& quantity) {
  return "The measured " + quantity +
         " could not be read from the device. Read the device again before calibrating. No calibration data written.";
}

std::string UsedRefusal(const std::string& quantity) {
  return "The measured " + quantity +
         " was already used by a calibration. Read the device again before calibrating. No calibration data "
         "written.";
}

class MeasuredValues : public ControlOnBench {
 protected:
  void UseScenario(const std::string& text) {
    ScenarioLoad load = ParseScenario(text, "bench.ini");
    ASSERT_TRUE(load) << load.error;
    scenario = *load.scenario;
  }
  // Shows the control and forgets what its start-up said and sent.
  void ShowAndForget() {
    Show();
    messages.clear();
    ClearTrace();
  }
  void Select(bool voltage, bool internal, bool external) {
    Check(ctl::kChkVoltage, voltage ? 1 : 0);
    Check(ctl::kChkTemp0, internal ? 1 : 0);
    Check(ctl::kChkTemp1, external ? 1 : 0);
  }
  // A refusal before anything reached the gauge, with the panel usable again.
  void ExpectRefusedBeforeTheGauge(const std::string& message, const std::array<std::uint8_t, 32>& row) {
    EXPECT_EQ(messages.texts(), std::vector<std::string>{message});
    EXPECT_EQ(Transfers(), std::vector<std::string>{});
    EXPECT_EQ(Row(0), row);
    EXPECT_FALSE(Visible(ctl::kDoneVT));
    EXPECT_TRUE(Enabled(ctl::kBtnCalibrate));
    EXPECT_TRUE(Enabled(ctl::kChkTemp1));
    messages.clear();
    ClearTrace();
  }
};

// A failed temperature read leaves its box at "0": calibrating against it would store +8 K.
TEST_F(MeasuredValues, AFailedTemperatureReadIsRefusedUntilReadAgain) {
  UseScenario("[bench]\ninternalTemperature = 8\nexternalTemperature = 8\n[faults]\nfail = read-word:0x08@2\n");
  ShowAndForget();
  ASSERT_EQ(Text(ctl::kMeasTemp1), "0");
  Type("txtVoltage(0)", "4000");
  Type("txtActualTemp(0)", "8");
  Type("txtActualTemp(1)", "8");

  Select(false, true, true);
  Click(ctl::kBtnCalibrate);
  ExpectRefusedBeforeTheGauge(NotReadRefusal("external temperature"), InitialRow(0));

  // Only what is selected counts: the internal temperature was read.
  Select(false, true, false);
  Click(ctl::kBtnCalibrate);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_TRUE(Visible(ctl::kDoneVT));
  EXPECT_EQ(Row(0)[14], InitialRow(0)[14]);

  control->ReadandDisplayAllDeviceDataonDisplay();
  Select(false, false, true);
  Click(ctl::kBtnCalibrate);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  control->ReadandDisplayAllDeviceDataonDisplay();
  EXPECT_EQ(Text(ctl::kMeasTemp0), "08.00");
  EXPECT_EQ(Text(ctl::kMeasTemp1), "08.00");
}

// A second start-up whose reading fails leaves the boxes with the first one's values.
TEST_F(MeasuredValues, AReadingThatFailsAtASecondStartUpLeavesNothingToCalibrateWith) {
  UseScenario("[faults]\nfail = read-word:0xB1@3, read-word:0xB1@4\n");
  ShowAndForget();
  ASSERT_EQ(Text(ctl::kMeasVoltage), "3990");
  SetBench("cellVoltage", "3950");
  ShowAndForget();
  ASSERT_EQ(Text(ctl::kMeasVoltage), "3990");
  Type("txtVoltage(0)", "3950");
  Select(true, false, false);
  Click(ctl::kBtnCalibrate);
  ExpectRefusedBeforeTheGauge(NotReadRefusal("cell voltage"), InitialRow(0));
  Select(false, true, false);
  Type("txtActualTemp(0)", "25");
  Click(ctl::kBtnCalibrate);
  ExpectRefusedBeforeTheGauge(NotReadRefusal("internal temperature"), InitialRow(0));
}

// Pressing the button again would apply the same offset twice (0x0A, then 0x14).
TEST_F(MeasuredValues, AValueUsedByACalibrationIsRefusedUntilReadAgain) {
  ShowAndForget();
  Type("txtVoltage(0)", "4000");
  Type("txtActualTemp(0)", "25");
  Type("txtActualTemp(1)", "25");
  Select(true, true, false);
  Click(ctl::kBtnCalibrate);
  ASSERT_EQ(messages.texts(), std::vector<std::string>{});
  ASSERT_EQ(Row(0)[15], 0x0A);
  ASSERT_EQ(Row(0)[13], 0x0A);
  ClearTrace();
  const auto calibrated = Row(0);

  Click(ctl::kBtnCalibrate);
  ExpectRefusedBeforeTheGauge(UsedRefusal("cell voltage"), calibrated);
  Select(false, true, false);
  Click(ctl::kBtnCalibrate);
  ExpectRefusedBeforeTheGauge(UsedRefusal("internal temperature"), calibrated);

  // The external offset was not written: its value may still be used.
  Select(false, false, true);
  Click(ctl::kBtnCalibrate);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_EQ(Row(0)[14], 0xF1);
  ClearTrace();

  // A new reading shows what the gauge reads with the new offsets, so calibrating again changes nothing.
  control->ReadandDisplayAllDeviceDataonDisplay();
  EXPECT_EQ(Text(ctl::kMeasVoltage), "4000");
  Select(true, true, true);
  Click(ctl::kBtnCalibrate);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_EQ(Row(0)[15], 0x0A);
  EXPECT_EQ(Row(0)[13], 0x0A);
  EXPECT_EQ(Row(0)[14], 0xF1);
}

// A calibration that wrote nothing used nothing.
TEST_F(MeasuredValues, ARefusedCalibrationLeavesItsValuesFresh) {
  ShowAndForget();
  Type("txtVoltage(0)", "4000");
  Type("txtActualTemp(1)", "40");  // 40 - 26.5 is beyond the offset byte
  Select(true, false, true);
  Click(ctl::kBtnCalibrate);
  ASSERT_EQ(messages.texts().size(), 2U);
  messages.clear();
  Type("txtActualTemp(1)", "25");
  Click(ctl::kBtnCalibrate);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_EQ(Row(0)[15], 0x0A);
  EXPECT_EQ(Row(0)[14], 0xF1);
}

}  // namespace
}  // namespace kv::test
