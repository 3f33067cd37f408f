// The panel model's procedures: reset, alignment, enable groups, page switching.
#include "control/panel_states.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// ResetPanel brings back page 0, gives both pages the same rectangle and enables the four
// calibration buttons. It leaves each check box's enabled state and value as they were, and places
// the two temperature checks at left 200.
TEST(PanelStates, ResetPanelRestoresTheFirstPageAndItsTexts) {
  Panel panel;
  ShowSecondPage(panel);
  DisableCalibrationControls(panel);
  panel.SetValue(ctl::kChkTemp0, 1);
  ResetPanel(panel);

  EXPECT_EQ(panel.Text(ctl::kVTCaption),
            "Voltage: Enter actual cell voltage.Check voltage calibration checkbox.\r\n\r\n"
            "Temperature: Enter actual sensor temperatures.  Check checkboxes that apply.\r\n"
            "Click Voltage/Temperature calibration button to calibrate.");
  EXPECT_EQ(panel.Text(ctl::kVersion), "Version: 1.0.0.4 NBCal");
  EXPECT_EQ(panel.Get(ctl::kTabs).tab, 0);
  EXPECT_TRUE(panel.Get(ctl::kPage0).visible);
  EXPECT_FALSE(panel.Get(ctl::kPage1).visible);
  for (auto page : {ctl::kPage0, ctl::kPage1}) {
    const Control& c = panel.Get(page);
    EXPECT_EQ((std::array{c.left, c.top, c.width, c.height}), (std::array{0, 450, 9950, 9200}));
  }
  for (auto button : {ctl::kBtnCalibrate, ctl::kBtnCCOffset, ctl::kBtnBoardOffset, ctl::kBtnPackCurrent}) {
    EXPECT_TRUE(panel.Get(button).enabled) << button;
  }
  // Check boxes are left as an earlier step set them.
  EXPECT_FALSE(panel.Get(ctl::kChkVoltage).enabled);
  EXPECT_FALSE(panel.Get(ctl::kChkTemp1).enabled);
  EXPECT_EQ(panel.Value(ctl::kChkTemp0), 1);
  EXPECT_EQ(panel.Get(ctl::kChkTemp0).left, 200);
  EXPECT_EQ(panel.Get(ctl::kChkTemp1).left, 200);
}

// Each disable group reaches only its own controls: turning the buttons off leaves the voltage
// check enabled. EnableCalibrationControls then enables every control, with timer controls exempt
// from the check.
TEST(PanelStates, EnableGroupsTouchOnlyTheirControls) {
  Panel panel;
  DisableCalibrationButtons(panel);
  EXPECT_FALSE(panel.Get(ctl::kBtnPackCurrent).enabled);
  EXPECT_TRUE(panel.Get(ctl::kChkVoltage).enabled);
  DisableCalibrationChecks(panel);
  EXPECT_FALSE(panel.Get(ctl::kChkTemp1).enabled);
  EnableCalibrationControls(panel);
  for (const Control& c : panel.controls()) EXPECT_TRUE(c.enabled || c.kind == ControlKind::Timer) << c.name;
}

TEST(PanelStates, PageSwitchingRoundTrip) {
  Panel panel;
  ShowSecondPage(panel);
  EXPECT_EQ(panel.Get(ctl::kTabs).tab, 1);
  EXPECT_TRUE(panel.Get(ctl::kPage1).visible);
  EXPECT_FALSE(panel.Get(ctl::kPage0).visible);
  ShowFirstPage(panel);
  EXPECT_EQ(panel.Get(ctl::kTabs).tab, 0);
  EXPECT_TRUE(panel.Get(ctl::kPage0).visible);
  EXPECT_FALSE(panel.Get(ctl::kPage1).visible);

  // The argument to SStabCal_Click runs opposite to the page shown: 0 brings up page 1 and 1
  // brings up page 0. Any other value changes neither page.
  SStabCal_Click(panel, 0);
  EXPECT_TRUE(panel.Get(ctl::kPage1).visible);
  SStabCal_Click(panel, 1);
  EXPECT_TRUE(panel.Get(ctl::kPage0).visible);
  SStabCal_Click(panel, 7);  // any other value: nothing
  EXPECT_TRUE(panel.Get(ctl::kPage0).visible);
  EXPECT_FALSE(panel.Get(ctl::kPage1).visible);
}

TEST(PanelStates, ObserversHearEachChangeOnce) {
  Panel panel;
  std::vector<std::string> changed;
  // The observer receives each control whose state actually changed. The repeated identical text
  // must not notify a second time, and the timer change is reported under the timer's name.
  panel.Subscribe([&](const Control& c) { changed.push_back(c.name); });
  panel.SetText(ctl::kMeasVoltage, "3990");
  panel.SetText(ctl::kMeasVoltage, "3990");
  panel.SetTimer(true, 2000);
  EXPECT_EQ(changed, (std::vector<std::string>{"txtCalMeasVoltage(0)", "tmrScan"}));
  // An unknown name makes Get throw std::out_of_range rather than return a default control.
  EXPECT_THROW(panel.Get("txtNothing"), std::out_of_range);
}

TEST(Panel, TextLengthCountsCharacters) {
  struct Case {
    const char* text;
    std::size_t length;
  };
  // text, characters
  const Case cases[] = {
      {"", 0},
      {"4000", 4},
      {"\xC3\xA9\xE2\x82\xAC", 2},          // é€
      {"\xF0\x9F\x94\x8B", 1},               // one code point in four bytes
      {"\xC3", 1},                          // a sequence cut short
      {"\xE2\x82" "A", 3},                  // a broken sequence: its bytes count one by one
      {"\xFF\x80", 2},
  };
  // TextLength counts UTF-8 code points. Any byte that neither starts nor completes a valid
  // sequence counts as one character, so broken input never gives a count below its number of
  // sequences.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextLength(c.text), c.length);
  }
}

}  // namespace
}  // namespace kv
