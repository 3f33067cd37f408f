// Start-up against the simulated gauge: the order of what the gauge sees, the readings, the failures.
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "control/panel.h"

namespace kv::test {
namespace {

constexpr const char* kNoCommunication =
    "Unable to communicate with device.  Please ensure device is connected. After communications is established, "
    "close and restart Tessaro.  Device will auto detect properly on startup.";

// Start-up replaces the address 7 set here. Afterwards the context holds 0x17, and the control
// reports the same value as 23.
TEST_F(ControlOnBench, StartUpShowsTheReadingsAndStartsTheTimer) {
  std::vector<std::string> loadingLabel;
  Build();
  control->SetTargetAddress(7);
  // The subscriber records every change to the loading label, so the expected pair means it was
  // shown once during start-up and hidden once at its end.
  control->panel().Subscribe([&](const Control& c) {
    if (c.name == ctl::kLoadingLabel) loadingLabel.push_back(c.visible ? "shown" : "hidden");
  });
  Show();

  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
  EXPECT_EQ(loadingLabel, (std::vector<std::string>{"shown", "hidden"}));
  EXPECT_EQ(Text(ctl::kMeasVoltage), "3990");
  EXPECT_EQ(Text(ctl::kMeasTemp0), "24.00");
  EXPECT_EQ(Text(ctl::kMeasTemp1), "26.50");
  EXPECT_EQ(Text(ctl::kMeasCurrent), "-1953");
  EXPECT_EQ(context.ccOffsetSamples, 16);
  EXPECT_EQ(context.targetAddress, 0x17);
  EXPECT_EQ(control->GetTargetAddress(), 23);
  EXPECT_EQ((std::array{context.devicePiece, context.firmwarePiece, context.buildPiece, context.versionPiece}),
            (std::array<std::string, 4>{"A31", "2_05", "7", "001C"}));
  EXPECT_TRUE(clock->timerEnabled());
  EXPECT_TRUE(control->panel().Get(ctl::kTimer).enabled);
  EXPECT_FALSE(Visible(ctl::kDoneVT));
  EXPECT_TRUE(Enabled(ctl::kBtnCalibrate));
  EXPECT_TRUE(Enabled(ctl::kChkTemp1));
  EXPECT_FALSE(gauge->InCalibrationMode());
  EXPECT_EQ(Row(15)[12], 0x21);  // the select bit flipped once

  // The gauge sees the answer check, identification, then the reading in calibration mode.
  const auto t = Transfers();
  // Checked first so that the indexed reads below and the next-to-last entry stay inside the
  // trace.
  ASSERT_GE(t.size(), 8U);
  EXPECT_EQ(t[0], "ReadSMBusWord_ 0x00");
  EXPECT_EQ(t[1], "ReadSMBusWord_ 0x0D");
  // Only the first 25 characters are compared, so the block length after "len=" may vary.
  EXPECT_EQ(t[2].substr(0, 25), "WriteSMBusBlock 0x22 len=");
  EXPECT_EQ(t[3].substr(0, 25), "WriteSMBusBlock 0x20 len=");
  EXPECT_EQ(t[4].substr(0, 25), "WriteSMBusBlock 0x22 len=");
  EXPECT_EQ(t[5], "ReadSMBusBlock_ 0x2F");
  EXPECT_EQ(t[6], "ReadSMBusWord_ 0xB1");
  // The trace ends with the same zero word write to command 0x00 twice in a row.
  EXPECT_EQ(t.back(), "WriteSMBusWord_ 0x00 0x0000");
  EXPECT_EQ(t[t.size() - 2], "WriteSMBusWord_ 0x00 0x0000");
}

// A second Show repeats the whole bus sequence with the same transfer count, and it hides kDoneVT
// again after it was shown in between.
TEST_F(ControlOnBench, ShowingAgainRunsTheWholeStartUpAgain) {
  Show();
  const auto first = Transfers().size();
  control->panel().SetVisible(ctl::kDoneVT, true);
  ClearTrace();
  Show();
  EXPECT_EQ(Transfers().size(), first);
  EXPECT_FALSE(Visible(ctl::kDoneVT));
  EXPECT_EQ(Row(15)[12], 0x20);  // read external-first this time, flipped back
  EXPECT_EQ(Text(ctl::kMeasTemp0), "24.00");
  EXPECT_EQ(Text(ctl::kMeasTemp1), "26.50");
}

// With no gauge answering, the communication failure is reported once as a critical message. The
// configuration lookup and the calibration check then add one message each, no further message
// follows, and the poll timer stays off.
TEST_F(ControlOnBench, AbsentGaugeReportsOnceAndEachLaterStepSpeaks) {
  scenario.faults.absent = true;
  Show();
  // Asserted first so that indexing the first three messages cannot run past the list; the exact
  // count is checked further down.
  ASSERT_GE(messages.messages().size(), 3U);
  EXPECT_EQ(messages.messages()[0], (RecordedMessage{kNoCommunication, "kv61730cal", MessageIcon::Critical}));
  EXPECT_EQ(messages.texts()[1],
            "Data Flash Configuration not found. Please obtain a version of Tessaro that supports this device and "
            "Firmware version.");
  EXPECT_EQ(messages.texts()[2],
            "Please do not use this tool for calibration. Some configuration information is missing to calibrate "
            "this device.");
  EXPECT_EQ(messages.messages().size(), 3U);
  EXPECT_FALSE(clock->timerEnabled());
  EXPECT_TRUE(Enabled(ctl::kBtnCalibrate));  // as the reset left them
}

// Neither SetKyMAC nor SetTargetInfo changes the caption, and the value given to SetKyMAC never
// appears as a command in the trace of a later full readout. Setting the address after start-up
// changes what the control reports but not the context's 0x17.
TEST_F(ControlOnBench, CaptionAndHostPropertiesChangeNothingOnTheBus) {
  Build();
  EXPECT_EQ(control->Caption(), "Host Calibration");
  control->SetKyMAC(0x44);
  control->SetTargetInfo("bench 3");
  Show();
  EXPECT_EQ(control->Caption(), "Host Calibration");
  control->SetTargetAddress(0x55);
  EXPECT_EQ(control->GetTargetAddress(), 0x55);
  ClearTrace();
  control->ReadandDisplayAllDeviceDataonDisplay();
  // Each line is searched for "0x44" followed by a space, so a longer number starting with those
  // digits does not count.
  for (const auto& line : TraceLines()) EXPECT_EQ(line.find("0x44 "), std::string::npos) << line;
  EXPECT_EQ(context.targetAddress, 0x17);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{});
}

// The part before the first dot becomes the device, and every dot becomes an underscore in the
// version. A text without a dot gives kFalse and leaves device as it was.
TEST_F(ControlOnBench, GetConfigSectionThroughTheControl) {
  Build();
  std::string devVer = "ab.cd.ef", device = "x", version = "y";
  EXPECT_EQ(control->GetConfigSection(devVer, device, version), kTrue);
  EXPECT_EQ(device, "ab");
  EXPECT_EQ(version, "ab_cd_ef");
  devVer = "abc";
  EXPECT_EQ(control->GetConfigSection(devVer, device, version), kFalse);
  EXPECT_EQ(device, "ab");
}

}  // namespace
}  // namespace kv::test
