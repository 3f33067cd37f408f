// The driver's output lines: messages, results, context and data flash, and the per-kind panel properties.
#include <gtest/gtest.h>

#include <string>

#include "gauge/gauge_context.h"
#include "output_format.h"

namespace kv::nbcal {
namespace {

TEST(NbcalOutput, MessageAndResultLines) {
  EXPECT_EQ(MessageLine("kv61730cal", MessageIcon::Critical, "Unable to communicate.\r\nRetry"),
            "message kv61730cal|critical|Unable to communicate.\\r\\nRetry");
  EXPECT_EQ(MessageLine("Calibration", MessageIcon::None, "a|b"), "message Calibration|none|a|b");
  EXPECT_EQ(ResultLine("GetConfigSection", {ResultBoolean(true), ResultText("ab"), ResultText("ab_cd_ef")}),
            "result GetConfigSection true \"ab\" \"ab_cd_ef\"");
  EXPECT_EQ(ResultLine("EnterCalibrationMode", {ResultNumber(-1)}), "result EnterCalibrationMode -1");
  EXPECT_EQ(ResultLine("KyMAC", {}), "result KyMAC");
}

TEST(NbcalOutput, PanelLinesCarryOnlyTheKindsProperties) {
  auto make = [](ControlKind kind, std::string name) {
    Control c;
    c.kind = kind;
    c.name = std::move(name);
    c.left = 11;
    c.top = 22;
    c.value = 1;
    c.enabled = false;
    c.visible = true;
    c.text = "T\"x";
    c.interval = 2000;
    return c;
  };
  Control tabs = make(ControlKind::TabControl, "SStabCal");
  tabs.tabCaptions = {"Voltage and Temperature", "Current"};
  tabs.tab = 1;
  struct Case {
    Control control;
    std::string line;
  };
  // control, line
  const Case cases[] = {
      {make(ControlKind::Timer, "tmrScan"), "panel tmrScan enabled=0 interval=2000"},
      {make(ControlKind::CheckBox, "chkTemp(1)"),
       "panel chkTemp(1) enabled=0 visible=1 value=1 left=11 top=22 text=\"T\\\"x\""},
      {make(ControlKind::TextBox, "txtMeasTemp(0)"),
       "panel txtMeasTemp(0) enabled=0 visible=1 left=11 top=22 text=\"T\\\"x\""},
      {make(ControlKind::Picture, "imgCalDoneBox"), "panel imgCalDoneBox enabled=0 visible=1 left=11 top=22"},
      {make(ControlKind::PictureBox, "picCalibration(1)"),
       "panel picCalibration(1) enabled=0 visible=1 left=11 top=22"},
      {make(ControlKind::ImageList, "Imglisttabcontrol"), "panel Imglisttabcontrol"},
      {tabs, "panel SStabCal enabled=0 visible=1 left=11 top=22 tab=1 text=\"Current\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control.name);
    EXPECT_EQ(PanelLine(c.control), c.line);
  }
}

TEST(NbcalOutput, ContextAndDataFlashLines) {
  GaugeContext context;
  context.targetAddress = 23;
  context.inCalMode = kTrue;
  context.exitCalCommand = -3968;
  context.rowReadSettleSeconds = 0.02F;
  context.measuredInternalTemperature = "24.00";
  const auto lines = ContextLines(ContextFields(context));
  ASSERT_EQ(lines.size(), 19U);
  EXPECT_EQ(lines[0], "context targetAddress 23");
  EXPECT_EQ(lines[2], "context inCalMode true");
  EXPECT_EQ(lines[4], "context exitCalCommand -3968");
  EXPECT_EQ(lines[8], "context useDataflashMap false");
  EXPECT_EQ(lines[9], "context rowReadSettleSeconds 0.02");
  EXPECT_EQ(lines[12], "context measuredInternalTemperature \"24.00\"");
  EXPECT_EQ(lines[18], "context versionPiece \"\"");

  std::array<std::uint8_t, 32> row{};
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 0x11 + 0x0A);
  EXPECT_EQ(DataFlashLine(255, row),
            "dataflash row 255 0A 1B 2C 3D 4E 5F 70 81 92 A3 B4 C5 D6 E7 F8 09 1A 2B 3C 4D 5E 6F 80 91 A2 B3 C4 D5 "
            "E6 F7 08 19");
}

}  // namespace
}  // namespace kv::nbcal
