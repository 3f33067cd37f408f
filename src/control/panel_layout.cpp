// The panel's design-time layout: every control's position in twips, caption and properties.
#include "control/panel_layout.h"

#include <string>

namespace kv {

namespace {

// Colours are spelt out as aggregates in Colour::rgb's 0xRRGGBB form because Colour::Rgb is not
// constexpr and the table below is; kButtonFace holds 0 in rgb, as Colour::System would give it.
constexpr Colour kWhite{Colour::Kind::Rgb, 0xFFFFFF};
constexpr Colour kYellow{Colour::Kind::Rgb, 0xFFFF00};
constexpr Colour kRed{Colour::Kind::Rgb, 0xFF0000};
constexpr Colour kBlack{Colour::Kind::Rgb, 0x000000};
constexpr Colour kButtonFace{Colour::Kind::ButtonFace, 0};

// Rows give only size and weight; MakeControl leaves the face at Control's default, so a font row
// never changes it.
constexpr FontRow Sans(double size) { return {size, false}; }
constexpr FontRow SansBold(double size) { return {size, true}; }

// One caption per tab, in tab order: index 0 heads the page whose picture box has tabPage 0, and
// index 1 heads the one with tabPage 1. Only the tab control's row points at this array.
constexpr std::string_view kTabCaptions[] = {"Voltage and Temperature", "Current"};

// Shared by the top label of both pages, so both pages show identical text.
constexpr std::string_view kScanningOff = "Please ensure that scanning/communication is off on all other open windows.";
// Shown beside both offset calibrations.
constexpr std::string_view kNoLoadCurrent = "Ensure that no load current is flowing.";
// The literal is split so the escape sequence ends before the C; written as one literal, the hex
// escape would run on into C, which is a hex digit. TextLength counts the result as 2 characters.
constexpr std::string_view kDegreesC = "\xC2\xB0" "C";

// A value the gauge measured: shown, never typed.
constexpr ControlProperties kMeasuredValue{.back = kWhite, .locked = true};
// A value the operator types: at most five characters.
constexpr ControlProperties kActualValue{.maxLength = 5};
// A caption above a value: larger type on the background behind it.
constexpr ControlProperties kValueCaption{.font = Sans(9.75), .transparent = true};
// The unit after a temperature.
constexpr ControlProperties kDegrees{.font = Sans(9.75), .alignment = Alignment::Center};
// Advice for the operator, on white.
constexpr ControlProperties kHelpText{.back = kWhite};
// The warning beside an offset calibration: on yellow, sized to its text.
constexpr ControlProperties kLoadWarning{
    .font = Sans(9.75), .back = kYellow, .autoSize = true, .alignment = Alignment::Center};
// The frame around one calibration.
constexpr ControlProperties kSectionFrame{.font = SansBold(8.25)};

using K = ControlKind;

// name, kind, parent, {left, top, width, height}, caption or text, properties
constexpr ControlRow kLayout[] = {
    {"NBCal", K::Panel, "", {0, 0, 12930, 9645}},
    {"tmrScan", K::Timer, "NBCal", {}, "", {.enabled = false, .interval = kScanIntervalMs}},
    {"chkUpdates", K::CheckBox, "NBCal", {10080, 150, 2835, 450}, "Check for continuous display updates."},
    {"SStabCal", K::TabControl, "NBCal", {120, 0, 9840, 9570}, "",
     {.font = Sans(9.75), .tabCaptions = kTabCaptions}},
    {"Imglisttabcontrol", K::ImageList, "NBCal", {}, "", {.tag = "tabEnabled"}},
    {"lblCalibration(1)", K::Label, "NBCal", {2400, 4080, 975, 495}, "Measured voltage", kValueCaption},
    {"txtVersion", K::Label, "NBCal", {10080, 7200, 2355, 270}, "Version"},
    {"picCalibration(0)", K::PictureBox, "SStabCal", {0, 450, 9950, 9200}, "", {.tabPage = 0, .border = false}},
    {"picCalibration(1)", K::PictureBox, "SStabCal", {0, 450, 9950, 9200}, "",
     {.tabPage = 1, .border = false, .visible = false}},

    // Page 1: voltage and temperature.
    {"lblCalibration(14)", K::Label, "picCalibration(0)", {30, 90, 9975, 255}, kScanningOff},
    {"frmVoltTemp", K::Frame, "picCalibration(0)", {0, 330, 9810, 6735}, "Voltage and Temperature Calibration",
     kSectionFrame},
    {"btnCalibrate", K::Button, "frmVoltTemp", {240, 405, 1695, 795},
     "Calibrate &Voltage and Temperature as indicated below",
     {.toolTip = "Enter measured values and check cal to perform."}},
    {"imgCalDoneBox", K::Picture, "frmVoltTemp", {2385, 525, 585, 495}},
    {"lblVTCalibration", K::Label, "frmVoltTemp", {3600, 165, 5910, 1260}, ".  ", {.back = kWhite}},
    {"chkVoltageCal", K::CheckBox, "frmVoltTemp", {240, 2040, 1455, 615}, "Voltage Calibration",
     {.font = SansBold(8.25)}},
    {"Frame1(1)", K::Frame, "frmVoltTemp", {1755, 1335, 7935, 1785}, "", {.font = Sans(12), .fore = kBlack}},
    {"lblCalibration(2)", K::Label, "frmVoltTemp", {1800, 3480, 7215, 495},
     "Please Wait While Loading Measured Voltage and Temperature Values...",
     {.font = Sans(9.75), .transparent = true, .visible = false}},
    {"Frame1(2)", K::Frame, "frmVoltTemp", {195, 4125, 9435, 2445}, "Temperature",
     {.font = SansBold(12), .fore = kButtonFace, .border = false}},

    // Cell voltage.
    {"lblCalibration(10)", K::Label, "Frame1(1)", {120, 240, 975, 495}, "Measured voltage", kValueCaption},
    {"txtCalMeasVoltage(0)", K::TextBox, "Frame1(1)", {120, 840, 615, 340}, "", kMeasuredValue},
    {"lblCalibration(0)", K::Label, "Frame1(1)", {840, 960, 375, 255}, "mV"},
    {"Label1(0)", K::Label, "Frame1(1)", {1320, 975, 1215, 255}, "Cell 1", {.alignment = Alignment::Right}},
    {"lblCalibration(5)", K::Label, "Frame1(1)", {2520, 240, 1095, 495}, "Enter actual voltage", kValueCaption},
    {"txtVoltage(0)", K::TextBox, "Frame1(1)", {2640, 840, 615, 340}, "4000", kActualValue},
    {"lblCalibration(11)", K::Label, "Frame1(1)", {3360, 960, 495, 255}, "mV", {.transparent = true}},
    {"lblHelp(1)", K::Label, "Frame1(1)", {4080, 240, 3615, 1365},
     "Ensure voltage reference is stable. Calibration with cells connected is not recommended unless cells are in a "
     "state of rest. If using resistors simulating cells, resistance must be less than 300 ohms.  Configured number "
     "of cells in Dataflash available for calibration only. Battery voltage is usually top stack voltage. ",
     kHelpText},

    // Temperatures.
    {"lblCalibration(9)", K::Label, "Frame1(2)", {2100, 210, 1215, 495}, "Measured temperature", kValueCaption},
    {"lblCalibration(6)", K::Label, "Frame1(2)", {3930, 225, 1455, 495}, "Enter actual temperature", kValueCaption},
    {"chkTemp(0)", K::CheckBox, "Frame1(2)", {270, 795, 1695, 375}, "Internal Temp", {.font = SansBold(8.25)}},
    {"txtMeasTemp(0)", K::TextBox, "Frame1(2)", {2280, 840, 615, 375}, "", kMeasuredValue},
    {"lbldegCmeasured(0)", K::Label, "Frame1(2)", {2880, 840, 375, 375}, kDegreesC, kDegrees},
    {"txtActualTemp(0)", K::TextBox, "Frame1(2)", {4140, 840, 615, 375}, "", kActualValue},
    {"lbldegCmeasured(5)", K::Label, "Frame1(2)", {4800, 840, 375, 375}, kDegreesC, kDegrees},
    {"chkTemp(1)", K::CheckBox, "Frame1(2)", {255, 1335, 1665, 340}, "External Temp", {.font = SansBold(8.25)}},
    {"txtMeasTemp(1)", K::TextBox, "Frame1(2)", {2280, 1320, 615, 375}, "", kMeasuredValue},
    {"lbldegCmeasured(1)", K::Label, "Frame1(2)", {2880, 1335, 375, 375}, kDegreesC, kDegrees},
    {"txtActualTemp(1)", K::TextBox, "Frame1(2)", {4140, 1320, 615, 375}, "", kActualValue},
    {"lbldegCmeasured(6)", K::Label, "Frame1(2)", {4800, 1320, 375, 375}, kDegreesC, kDegrees},
    {"btncalpg1", K::Button, "Frame1(2)", {6960, 480, 2025, 1335}, "Continue calibrations on second page",
     {.font = SansBold(9.75)}},

    // Page 2: offsets and current.
    {"lblCalibration(45)", K::Label, "picCalibration(1)", {0, 30, 9975, 315}, kScanningOff},
    {"frmCCOffset", K::Frame, "picCalibration(1)", {240, 1140, 9105, 960}, "Coulomb Counter Offset Calibration",
     kSectionFrame},
    {"frmBoardOffset", K::Frame, "picCalibration(1)", {210, 2460, 9165, 1440}, "Board Offset Calibration",
     kSectionFrame},
    {"frmCurrentCal", K::Frame, "picCalibration(1)", {240, 4050, 9165, 3165}, "Pack Current Calibration",
     kSectionFrame},
    {"Frame3", K::Frame, "picCalibration(1)", {6510, 7320, 2640, 1710}, "Frame2", {.fore = kRed, .border = false}},

    {"btnCalCCCounter", K::Button, "frmCCOffset", {225, 285, 1635, 540}, "&Calibrate Coulomb Counter",
     {.toolTip = "Ensure no load current is flowing."}},
    {"imageCCOffsetDone", K::Picture, "frmCCOffset", {2235, 330, 585, 495}, "", {.visible = false}},
    {"lblHelp(2)", K::Label, "frmCCOffset", {3510, 330, 3255, 315}, kNoLoadCurrent, kLoadWarning},

    {"btnBoardOffset", K::Button, "frmBoardOffset", {240, 495, 1635, 540}, "Calibrate &Board Offset"},
    {"ImgBoardOffset", K::Picture, "frmBoardOffset", {2235, 540, 585, 495}, "", {.visible = false}},
    {"lblHelp(0)", K::Label, "frmBoardOffset", {3570, 615, 3255, 315}, kNoLoadCurrent, kLoadWarning},

    {"btnPackCurrent", K::Button, "frmCurrentCal", {240, 615, 1635, 540}, "Calibrate &Pack Current"},
    {"ImgPackCurrent", K::Picture, "frmCurrentCal", {2235, 615, 585, 495}, "", {.visible = false}},
    {"Frame1(10)", K::Frame, "frmCurrentCal", {405, 1215, 8055, 1605}, "", {.font = Sans(12)}},

    {"lblCalibration(39)", K::Label, "Frame1(10)", {240, 240, 975, 495}, "Measured current", kValueCaption},
    {"txtMeasuredCurrent", K::TextBox, "Frame1(10)", {240, 720, 615, 340}, "", {.back = kWhite}},
    {"lblCalibration(40)", K::Label, "Frame1(10)", {960, 840, 375, 255}, "mA", {.transparent = true}},
    {"lblCalibration(36)", K::Label, "Frame1(10)", {1560, 735, 255, 375}, "",
     {.font = Sans(13.5), .alignment = Alignment::Center, .visible = false}},
    {"lblCalibration(38)", K::Label, "Frame1(10)", {1800, 240, 1215, 495}, "Enter actual current ", kValueCaption},
    {"txtActualCurrent", K::TextBox, "Frame1(10)", {1800, 720, 615, 340}, "-2000", kActualValue},
    {"lblCalibration(37)", K::Label, "Frame1(10)", {2520, 840, 375, 255}, "mA", {.transparent = true}},
    {"lblCurrentCal(4)", K::Label, "Frame1(10)", {3060, 525, 4680, 690},
     "Apply a 2 Ampere discharge load. Discharge current is a negative value.  Charge current is positive.   A "
     "voltage applied between Cell ground and Pack- will force current through sense resistor.  ",
     kHelpText},

    {"btncalpage2", K::Button, "Frame3", {495, 225, 2025, 1335}, "Back to first page",
     {.font = SansBold(9.75), .toolTip = "Go to first page. "}},
};

// Leaves the property at Control's default when the row did not set it; T(*value) converts where
// the types differ, as when a string_view tool tip or tag becomes a std::string.
template <typename T, typename U>
void Override(T& property, const std::optional<U>& value) {
  if (value) property = T(*value);
}

}  // namespace

// The span covers the whole table, so Panel builds one control per row in row order, with the
// panel itself first.
std::span<const ControlRow> PanelLayout() { return kLayout; }

// Builds the control in three steps: first the row's identity, text and rectangle, then the
// defaults that depend on the kind, then whatever the row's properties set, so a row's setting
// always wins over a default.
Control MakeControl(const ControlRow& row) {
  Control c;
  c.name = row.name;
  c.kind = row.kind;
  c.parent = row.parent;
  c.text = row.text;
  c.left = row.rect.left;
  c.top = row.rect.top;
  c.width = row.rect.width;
  c.height = row.rect.height;
  // Set before the overrides so that an explicit colour still applies. txtCalMeasVoltage(0) gets
  // the window colour here and then white from kMeasuredValue, while txtVoltage(0), whose
  // kActualValue sets no colour, keeps the window colour. Other kinds keep Control's grey.
  if (row.kind == ControlKind::TextBox) c.back = Colour::System(Colour::Kind::Window);

  const ControlProperties& p = row.properties;
  // Only the two picture boxes under the tab control set a page (0 and 1); every other control
  // keeps -1.
  Override(c.tabPage, p.tabPage);
  // Only size and weight are copied: Sans(9.75) gives size 9.75, not bold, and the face stays as
  // Control sets it.
  if (p.font) {
    c.font.size = p.font->size;
    c.font.bold = p.font->bold;
  }
  Override(c.back, p.back);
  Override(c.fore, p.fore);
  Override(c.transparent, p.transparent);
  Override(c.border, p.border);
  Override(c.autoSize, p.autoSize);
  Override(c.alignment, p.alignment);
  Override(c.toolTip, p.toolTip);
  // Only the operator's actual-value boxes set a maximum: 5 characters as TextLength counts them.
  // Every other control keeps 0, which means no limit.
  Override(c.maxLength, p.maxLength);
  Override(c.locked, p.locked);
  // Enabled and visible default to true. The second page's picture box, the loading label, the
  // three done pictures on page 2 and lblCalibration(36) start hidden, and the timer starts
  // disabled.
  Override(c.enabled, p.enabled);
  Override(c.visible, p.visible);
  // Only the timer sets an interval, kScanIntervalMs (2000 ms). It is built disabled, so its
  // enabled flag stays false until a panel setter changes it.
  Override(c.interval, p.interval);
  // Assigned for every row: an empty span gives an empty list, and only SStabCal's row carries the
  // two captions.
  c.tabCaptions.assign(p.tabCaptions.begin(), p.tabCaptions.end());
  Override(c.tag, p.tag);
  // Value and tab have no row property, so every check box starts at 0 (unchecked) and the tab
  // control starts on tab 0.
  return c;
}

}  // namespace kv
