// The panel's procedures: reset, temperature alignment, the enable groups and page switching.
#include "control/panel_states.h"

#include <array>
#include <string>

#include "control/operations.h"
#include "kv_version.h"

namespace kv {

namespace {

// The two temperature checkboxes. SetChecks enables or disables them together with the voltage
// check, and AlignTemperatureControls moves both to the same left edge.
constexpr std::array<std::string_view, 2> kTemperatureChecks = {ctl::kChkTemp0, ctl::kChkTemp1};
constexpr std::array<std::string_view, 2> kPages = {ctl::kPage0, ctl::kPage1};

// ResetPanel gives both pages this geometry, so the pages overlap exactly and only visibility
// decides which one shows.
constexpr int kPageTop = 450;
constexpr int kPageLeft = 0;
constexpr int kPageHeight = 9200;
constexpr int kPageWidth = 9950;
constexpr int kTemperatureCheckLeft = 200;

constexpr std::string_view kCrLf = "\r\n";

// Walks the operations table; a row whose button name is empty has no control on the panel and is
// skipped.
void SetButtons(Panel& panel, bool enabled) {
  for (const OperationRow& row : Operations()) {
    if (!row.button.empty()) panel.SetEnabled(row.button, enabled);
  }
}

void SetChecks(Panel& panel, bool enabled) {
  panel.SetEnabled(ctl::kChkVoltage, enabled);
  for (auto name : kTemperatureChecks) panel.SetEnabled(name, enabled);
}

}  // namespace

std::string VersionCaption() {
  return "Version: " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + ".0." +
         std::to_string(kVersionRevision) + " NBCal";
}

// Leaves the panel on tab 0 with page 0 showing, the same state ShowFirstPage gives. Only the
// buttons are enabled here; the checkboxes keep whatever enabled state they had.
void ResetPanel(Panel& panel) {
  panel.SetTab(0);
  for (auto page : kPages) {
    panel.SetTop(page, kPageTop);
    panel.SetLeft(page, kPageLeft);
    panel.SetHeight(page, kPageHeight);
    panel.SetWidth(page, kPageWidth);
  }
  panel.SetVisible(ctl::kPage0, true);
  panel.SetVisible(ctl::kPage1, false);
  EnableCalibrationButtons(panel);
  AlignTemperatureControls(panel);
  // The kCrLf pairs break the caption into a voltage line, a blank line, a temperature line and
  // the instruction line.
  std::string caption = "Voltage: Enter actual cell voltage.";
  caption += "Check voltage calibration checkbox.";
  caption += kCrLf;
  caption += kCrLf;
  caption += "Temperature: Enter actual sensor temperatures.  Check checkboxes that apply.";
  caption += kCrLf;
  caption += "Click Voltage/Temperature calibration button to calibrate.";
  panel.SetText(ctl::kVTCaption, std::move(caption));
  panel.SetText(ctl::kVersion, VersionCaption());
}

void AlignTemperatureControls(Panel& panel) {
  for (auto name : kTemperatureChecks) panel.SetLeft(name, kTemperatureCheckLeft);
}

void DisableCalibrationButtons(Panel& panel) { SetButtons(panel, false); }
void EnableCalibrationButtons(Panel& panel) { SetButtons(panel, true); }
void DisableCalibrationChecks(Panel& panel) { SetChecks(panel, false); }
void EnableCalibrationChecks(Panel& panel) { SetChecks(panel, true); }

void DisableCalibrationControls(Panel& panel) {
  DisableCalibrationButtons(panel);
  DisableCalibrationChecks(panel);
}

void EnableCalibrationControls(Panel& panel) {
  EnableCalibrationButtons(panel);
  EnableCalibrationChecks(panel);
}

void ShowSecondPage(Panel& panel) {
  panel.SetTab(1);
  panel.SetVisible(ctl::kPage1, true);
  panel.SetVisible(ctl::kPage0, false);
}

void ShowFirstPage(Panel& panel) {
  panel.SetTab(0);
  panel.SetVisible(ctl::kPage1, false);
  panel.SetVisible(ctl::kPage0, true);
}

// Unlike the two page buttons, this does not set the tab. It swaps visibility away from the tab
// that was left: leaving tab 0 shows page 1, leaving tab 1 shows page 0, and any other previous
// tab changes nothing.
void SStabCal_Click(Panel& panel, std::int16_t previousTab) {
  if (previousTab == 0) {
    panel.SetVisible(ctl::kPage0, false);
    panel.SetVisible(ctl::kPage1, true);
  } else if (previousTab == 1) {
    panel.SetVisible(ctl::kPage0, true);
    panel.SetVisible(ctl::kPage1, false);
  }
}

}  // namespace kv
