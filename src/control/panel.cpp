// The calibration panel's design-time state and its change notifications.
#include "control/panel.h"

#include <stdexcept>

namespace kv {

namespace {

const Colour kWhite = Colour::Rgb(255, 255, 255);
const Colour kYellow = Colour::Rgb(255, 255, 0);
const Colour kRed = Colour::Rgb(255, 0, 0);
const Colour kBlack = Colour::Rgb(0, 0, 0);
const Colour kWindow = Colour::System(Colour::Kind::Window);

Font Sans(double size, bool bold = false) { return Font{"MS Sans Serif", size, bold}; }

}  // namespace

Control& Panel::Add(ControlKind kind, std::string name, std::string parent, std::string text, int left, int top,
                    int width, int height) {
  Control c;
  c.kind = kind;
  c.name = std::move(name);
  c.parent = std::move(parent);
  c.text = std::move(text);
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  if (kind == ControlKind::TextBox) c.back = kWindow;
  controls_.push_back(std::move(c));
  return controls_.back();
}

Panel::Panel() {
  controls_.reserve(80);
  using K = ControlKind;

  Add(K::Panel, "NBCal", "", "", 0, 0, 12930, 9645);
  {
    Control& t = Add(K::Timer, "tmrScan", "NBCal", "", 0, 0, 0, 0);
    t.enabled = false;
    t.interval = kScanIntervalMs;
  }
  Add(K::CheckBox, "chkUpdates", "NBCal", "Check for continuous display updates.", 10080, 150, 2835, 450);
  {
    Control& tabs = Add(K::TabControl, "SStabCal", "NBCal", "", 120, 0, 9840, 9570);
    tabs.tabCaptions = {"Voltage and Temperature", "Current"};
    tabs.font = Sans(9.75);
  }
  Add(K::ImageList, "Imglisttabcontrol", "NBCal", "", 0, 0, 0, 0).tag = "tabEnabled";
  {
    Control& hidden = Add(K::Label, "lblCalibration(1)", "NBCal", "Measured voltage", 2400, 4080, 975, 495);
    hidden.transparent = true;
    hidden.font = Sans(9.75);
  }
  Add(K::Label, "txtVersion", "NBCal", "Version", 10080, 7200, 2355, 270);

  for (int page = 0; page < 2; ++page) {
    Control& pic = Add(K::PictureBox, "picCalibration(" + std::to_string(page) + ")", "SStabCal", "", 0, 450, 9950,
                       9200);
    pic.tabPage = page;
    pic.border = false;
    pic.visible = page == 0;
  }

  // Page 1: voltage and temperature.
  Add(K::Label, "lblCalibration(14)", "picCalibration(0)",
      "Please ensure that scanning/communication is off on all other open windows.", 30, 90, 9975, 255);
  Add(K::Frame, "frmVoltTemp", "picCalibration(0)", "Voltage and Temperature Calibration", 0, 330, 9810, 6735).font =
      Sans(8.25, true);

  Add(K::Button, "btnCalibrate", "frmVoltTemp", "Calibrate &Voltage and Temperature as indicated below", 240, 405,
      1695, 795)
      .toolTip = "Enter measured values and check cal to perform.";
  Add(K::Picture, "imgCalDoneBox", "frmVoltTemp", "", 2385, 525, 585, 495);
  {
    Control& help = Add(K::Label, "lblVTCalibration", "frmVoltTemp", ".  ", 3600, 165, 5910, 1260);
    help.back = kWhite;
  }
  Add(K::CheckBox, "chkVoltageCal", "frmVoltTemp", "Voltage Calibration", 240, 2040, 1455, 615).font =
      Sans(8.25, true);
  {
    Control& f = Add(K::Frame, "Frame1(1)", "frmVoltTemp", "", 1755, 1335, 7935, 1785);
    f.font = Sans(12);
    f.fore = kBlack;
  }
  {
    Control& loading = Add(K::Label, "lblCalibration(2)", "frmVoltTemp",
                           "Please Wait While Loading Measured Voltage and Temperature Values...", 1800, 3480, 7215, 495);
    loading.visible = false;
    loading.transparent = true;
    loading.font = Sans(9.75);
  }
  {
    Control& f = Add(K::Frame, "Frame1(2)", "frmVoltTemp", "Temperature", 195, 4125, 9435, 2445);
    f.border = false;
    f.font = Sans(12, true);
    f.fore = Colour::System(Colour::Kind::ButtonFace);
  }

  // Cell voltage.
  auto label = [this](std::string name, std::string parent, std::string text, int l, int t, int w, int h,
                      bool transparent, double size) -> Control& {
    Control& c = Add(ControlKind::Label, std::move(name), std::move(parent), std::move(text), l, t, w, h);
    c.transparent = transparent;
    c.font = Sans(size);
    return c;
  };
  auto textBox = [this](std::string name, std::string parent, std::string text, int l, int t, int w, int h) -> Control& {
    return Add(ControlKind::TextBox, std::move(name), std::move(parent), std::move(text), l, t, w, h);
  };
  label("lblCalibration(10)", "Frame1(1)", "Measured voltage", 120, 240, 975, 495, true, 9.75);
  {
    Control& t = textBox("txtCalMeasVoltage(0)", "Frame1(1)", "", 120, 840, 615, 340);
    t.back = kWhite;
    t.locked = true;
  }
  label("lblCalibration(0)", "Frame1(1)", "mV", 840, 960, 375, 255, false, 8.25);
  label("Label1(0)", "Frame1(1)", "Cell 1", 1320, 975, 1215, 255, false, 8.25).alignment = Alignment::Right;
  label("lblCalibration(5)", "Frame1(1)", "Enter actual voltage", 2520, 240, 1095, 495, true, 9.75);
  textBox("txtVoltage(0)", "Frame1(1)", "4000", 2640, 840, 615, 340).maxLength = 5;
  label("lblCalibration(11)", "Frame1(1)", "mV", 3360, 960, 495, 255, true, 8.25);
  label("lblHelp(1)", "Frame1(1)",
        "Ensure voltage reference is stable. Calibration with cells connected is not recommended unless cells are in "
        "a state of rest. If using resistors simulating cells, resistance must be less than 300 ohms.  Configured "
        "number of cells in Dataflash available for calibration only. Battery voltage is usually top stack voltage. ",
        4080, 240, 3615, 1365, false, 8.25)
      .back = kWhite;

  // Temperatures.
  label("lblCalibration(9)", "Frame1(2)", "Measured temperature", 2100, 210, 1215, 495, true, 9.75);
  label("lblCalibration(6)", "Frame1(2)", "Enter actual temperature", 3930, 225, 1455, 495, true, 9.75);
  const struct {
    const char* check;
    const char* caption;
    int checkLeft, checkTop, checkWidth, checkHeight, rowTop, measUnitTop;
    const char* meas;
    const char* actual;
    const char* measUnit;
    const char* actualUnit;
  } sensors[] = {
      {"chkTemp(0)", "Internal Temp", 270, 795, 1695, 375, 840, 840, "txtMeasTemp(0)", "txtActualTemp(0)",
       "lbldegCmeasured(0)", "lbldegCmeasured(5)"},
      {"chkTemp(1)", "External Temp", 255, 1335, 1665, 340, 1320, 1335, "txtMeasTemp(1)", "txtActualTemp(1)",
       "lbldegCmeasured(1)", "lbldegCmeasured(6)"},
  };
  for (const auto& s : sensors) {
    Add(K::CheckBox, s.check, "Frame1(2)", s.caption, s.checkLeft, s.checkTop, s.checkWidth, s.checkHeight).font =
        Sans(8.25, true);
    Control& meas = textBox(s.meas, "Frame1(2)", "", 2280, s.rowTop, 615, 375);
    meas.back = kWhite;
    meas.locked = true;
    label(s.measUnit, "Frame1(2)", "\xC2\xB0" "C", 2880, s.measUnitTop, 375, 375, false, 9.75).alignment =
        Alignment::Center;
    textBox(s.actual, "Frame1(2)", "", 4140, s.rowTop, 615, 375).maxLength = 5;
    label(s.actualUnit, "Frame1(2)", "\xC2\xB0" "C", 4800, s.rowTop, 375, 375, false, 9.75).alignment =
        Alignment::Center;
  }
  Add(K::Button, "btncalpg1", "Frame1(2)", "Continue calibrations on second page", 6960, 480, 2025, 1335).font =
      Sans(9.75, true);

  // Page 2: offsets and current.
  Add(K::Label, "lblCalibration(45)", "picCalibration(1)",
      "Please ensure that scanning/communication is off on all other open windows.", 0, 30, 9975, 315);
  Add(K::Frame, "frmCCOffset", "picCalibration(1)", "Coulomb Counter Offset Calibration", 240, 1140, 9105, 960).font =
      Sans(8.25, true);
  Add(K::Frame, "frmBoardOffset", "picCalibration(1)", "Board Offset Calibration", 210, 2460, 9165, 1440).font =
      Sans(8.25, true);
  Add(K::Frame, "frmCurrentCal", "picCalibration(1)", "Pack Current Calibration", 240, 4050, 9165, 3165).font =
      Sans(8.25, true);
  {
    Control& f = Add(K::Frame, "Frame3", "picCalibration(1)", "Frame2", 6510, 7320, 2640, 1710);
    f.border = false;
    f.fore = kRed;
  }

  auto yellowHelp = [&](std::string name, std::string parent, int l, int t) {
    Control& c = label(std::move(name), std::move(parent), "Ensure that no load current is flowing.", l, t, 3255, 315,
                       false, 9.75);
    c.back = kYellow;
    c.alignment = Alignment::Center;
    c.autoSize = true;
  };
  Add(K::Button, "btnCalCCCounter", "frmCCOffset", "&Calibrate Coulomb Counter", 225, 285, 1635, 540).toolTip =
      "Ensure no load current is flowing.";
  Add(K::Picture, "imageCCOffsetDone", "frmCCOffset", "", 2235, 330, 585, 495).visible = false;
  yellowHelp("lblHelp(2)", "frmCCOffset", 3510, 330);

  Add(K::Button, "btnBoardOffset", "frmBoardOffset", "Calibrate &Board Offset", 240, 495, 1635, 540);
  Add(K::Picture, "ImgBoardOffset", "frmBoardOffset", "", 2235, 540, 585, 495).visible = false;
  yellowHelp("lblHelp(0)", "frmBoardOffset", 3570, 615);

  Add(K::Button, "btnPackCurrent", "frmCurrentCal", "Calibrate &Pack Current", 240, 615, 1635, 540);
  Add(K::Picture, "ImgPackCurrent", "frmCurrentCal", "", 2235, 615, 585, 495).visible = false;
  Add(K::Frame, "Frame1(10)", "frmCurrentCal", "", 405, 1215, 8055, 1605).font = Sans(12);

  label("lblCalibration(39)", "Frame1(10)", "Measured current", 240, 240, 975, 495, true, 9.75);
  textBox("txtMeasuredCurrent", "Frame1(10)", "", 240, 720, 615, 340).back = kWhite;
  label("lblCalibration(40)", "Frame1(10)", "mA", 960, 840, 375, 255, true, 8.25);
  {
    Control& c = label("lblCalibration(36)", "Frame1(10)", "", 1560, 735, 255, 375, false, 13.5);
    c.visible = false;
    c.alignment = Alignment::Center;
  }
  label("lblCalibration(38)", "Frame1(10)", "Enter actual current ", 1800, 240, 1215, 495, true, 9.75);
  textBox("txtActualCurrent", "Frame1(10)", "-2000", 1800, 720, 615, 340).maxLength = 5;
  label("lblCalibration(37)", "Frame1(10)", "mA", 2520, 840, 375, 255, true, 8.25);
  label("lblCurrentCal(4)", "Frame1(10)",
        "Apply a 2 Ampere discharge load. Discharge current is a negative value.  Charge current is positive.   A "
        "voltage applied between Cell ground and Pack- will force current through sense resistor.  ",
        3060, 525, 4680, 690, false, 8.25)
      .back = kWhite;

  {
    Control& b = Add(K::Button, "btncalpage2", "Frame3", "Back to first page", 495, 225, 2025, 1335);
    b.font = Sans(9.75, true);
    b.toolTip = "Go to first page. ";
  }
}

const Control* Panel::Find(std::string_view name) const {
  for (const auto& c : controls_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const Control& Panel::Get(std::string_view name) const {
  if (const Control* c = Find(name)) return *c;
  throw std::out_of_range("the panel has no control named " + std::string(name));
}

Control& Panel::Mutable(std::string_view name) { return const_cast<Control&>(Get(name)); }

template <typename Fn>
void Panel::Change(std::string_view name, Fn&& fn) {
  Control& c = Mutable(name);
  if (!fn(c)) return;  // unchanged: nothing to report
  for (const auto& observer : observers_) observer(c);
}

void Panel::SetText(std::string_view name, std::string text) {
  Change(name, [&](Control& c) { return c.text != text ? (c.text = std::move(text), true) : false; });
}
void Panel::SetValue(std::string_view name, int value) {
  Change(name, [&](Control& c) { return c.value != value ? (c.value = value, true) : false; });
}
void Panel::SetEnabled(std::string_view name, bool enabled) {
  Change(name, [&](Control& c) { return c.enabled != enabled ? (c.enabled = enabled, true) : false; });
}
void Panel::SetVisible(std::string_view name, bool visible) {
  Change(name, [&](Control& c) { return c.visible != visible ? (c.visible = visible, true) : false; });
}
void Panel::SetLeft(std::string_view name, int left) {
  Change(name, [&](Control& c) { return c.left != left ? (c.left = left, true) : false; });
}
void Panel::SetTop(std::string_view name, int top) {
  Change(name, [&](Control& c) { return c.top != top ? (c.top = top, true) : false; });
}
void Panel::SetWidth(std::string_view name, int width) {
  Change(name, [&](Control& c) { return c.width != width ? (c.width = width, true) : false; });
}
void Panel::SetHeight(std::string_view name, int height) {
  Change(name, [&](Control& c) { return c.height != height ? (c.height = height, true) : false; });
}
void Panel::SetTab(int tab) {
  Change(ctl::kTabs, [&](Control& c) { return c.tab != tab ? (c.tab = tab, true) : false; });
}
void Panel::SetTimer(bool enabled, int interval) {
  Change(ctl::kTimer, [&](Control& c) {
    if (c.enabled == enabled && c.interval == interval) return false;
    c.enabled = enabled;
    c.interval = interval;
    return true;
  });
}

std::size_t TextLength(std::string_view text) {
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4                   ? 4
                                                                           : 1;
    if (i + length > text.size()) length = 1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 1;
    }
    i += length;
    ++characters;
  }
  return characters;
}

}  // namespace kv
