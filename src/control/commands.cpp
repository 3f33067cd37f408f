// The four calibration buttons.
#include "control/commands.h"

#include <array>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "calibration/board_offset.h"
#include "calibration/cc_offset.h"
#include "calibration/pack_current.h"
#include "calibration/voltage_temperature.h"
#include "control/live_readings.h"
#include "control/panel_states.h"
#include "formats/number_text.h"

namespace kv {

namespace {

// The measured cell reading is compared as an integer and treated as a communications failure
// below 1000 mV; the entered actual voltage must lie within 2799..4500 mV.
constexpr int kLowestMeasuredCellMv = 1000;
constexpr double kLowestActualCellMv = 2799;
constexpr double kHighestActualCellMv = 4500;
// Entered temperatures must lie within 0..85 °C, and an actual reading may differ from the
// measured one by at most 24 °C.
constexpr double kLowestTemperatureC = 0;
constexpr double kHighestTemperatureC = 85;
constexpr double kLargestTemperatureCorrectionC = 24;
constexpr double kLargestActualCurrentMa = 4000;
constexpr double kSmallestActualCurrentMa = 0.01;
// The cell number appears only in message text.
constexpr const char* kCellNumber = "1";


// The common first step, then the one-conversation-at-a-time guard. True when the button may go on.
bool MayStart(ControlForm& form) {
  // A value of 1 means the continuous-updates box is checked; no calibration runs while readings
  // are still refreshing.
  if (form.panel.Value(ctl::kUpdates) == 1) {
    form.platform.messages.Show("Disable Continuous display updates before continuing...");
    return false;
  }
  return !form.RefuseWhileBusy();
}

void Refuse(ControlForm& form, const std::string& message) {
  form.platform.messages.Show(message);
  // Every refusal re-enables the calibration controls, so the panel is usable again after any
  // early return.
  EnableCalibrationControls(form.panel);
}

void ShowInvalidValue(ControlForm& form, std::string_view title, const std::exception& e) {
  form.platform.messages.Show(std::string("Invalid value entered! Error description:") + e.what(), title,
                              MessageIcon::None);
}

// A failure in a button without an error trap of its own: told, never fatal, panel usable again.
void ReportUntrapped(ControlForm& form, const std::exception& e) {
  // The error is shown as critical, but the controls and the scan timer are restored, so the
  // control keeps running.
  form.platform.messages.ShowCritical(std::string("The calibration could not be completed. Error description:") +
                                      e.what());
  EnableCalibrationControls(form.panel);
  form.SetScanTimerEnabled(true);
}

// The voltage/temperature checks and arguments; false after a refusal.
bool CheckTemperatureSensor(ControlForm& form, int i) {
  const Panel& panel = form.panel;
  const std::string index = std::to_string(i);
  // The check box caption names the sensor in every message.
  const std::string caption = panel.Text("chkTemp(" + index + ")");
  const std::string& actualText = panel.Text("txtActualTemp(" + index + ")");
  if (actualText.empty()) {
    Refuse(form, "Actual Temperature value not entered for " + caption + "." + " Please enter actual temperature.");
    return false;
  }
  // A measured reading below 0 °C is treated as a bad or missing reading, and it is checked before
  // the entered value.
  const double measured = TextToDouble(panel.Text("txtMeasTemp(" + index + ")"));
  if (measured < kLowestTemperatureC) {
    Refuse(form, "Temperature Measured for " + caption +
                     " is low or no communications. Please correct. Calibration will be terminated.");
    return false;
  }
  const double actual = TextToDouble(actualText);
  if (actual > kHighestTemperatureC) {
    Refuse(form, "Temperature entered for " + caption + " is high. Please correct. Calibration will be terminated.");
    return false;
  }
  if (actual < kLowestTemperatureC) {
    Refuse(form, "Temperature entered for " + caption + " is low. Please correct. Calibration will be terminated.");
    return false;
  }
  // Example: actual 25 and measured 50 differ by 25, which is refused; actual 25 and measured 30
  // differ by 5, which passes.
  if (std::fabs(actual - measured) > kLargestTemperatureCorrectionC) {
    Refuse(form, "Temperature entered for " + caption + " is more than allowed. Correction is approximately 12 deg K");
    return false;
  }
  return true;
}

// The measured values the voltage and temperature calibration takes: only those selected.
std::vector<MeasuredQuantity> MeasuredQuantitiesTaken(const Panel& panel) {
  // Quantities are listed in the order voltage, internal sensor, external sensor, and the
  // freshness check follows that order.
  std::vector<MeasuredQuantity> taken;
  if (panel.Value(ctl::kChkVoltage) == 1) taken.push_back(MeasuredQuantity::CellVoltage);
  if (panel.Value(ctl::kChkTemp0) == 1) taken.push_back(MeasuredQuantity::InternalTemperature);
  if (panel.Value(ctl::kChkTemp1) == 1) taken.push_back(MeasuredQuantity::ExternalTemperature);
  return taken;
}

// False, after the refusal, when a value to be taken was not read in the latest reading or was
// already used: its box would hold "0", an earlier reading or a value the gauge no longer reads.
bool MeasuredValuesAreFresh(ControlForm& form, const std::vector<MeasuredQuantity>& taken) {
  for (MeasuredQuantity quantity : taken) {
    const Freshness freshness = form.measured.Of(quantity);
    // Any state other than Fresh is refused, with a message chosen by both the quantity and its
    // state.
    if (freshness != Freshness::Fresh) {
      Refuse(form, StaleMeasurementRefusal(quantity, freshness));
      return false;
    }
  }
  return true;
}

void RunVoltageTemperature(ControlForm& form) {
  Panel& panel = form.panel;
  // Controls are disabled first; each refusal below re-enables them through Refuse.
  DisableCalibrationControls(panel);
  panel.SetVisible(ctl::kDoneVT, false);

  Bool16 voltageSelected = panel.Value(ctl::kChkVoltage) == 1 ? kTrue : kFalse;
  // The sum of the two box values is above 0 when either temperature sensor is checked.
  Bool16 temperatureSelected = panel.Value(ctl::kChkTemp0) + panel.Value(ctl::kChkTemp1) > 0 ? kTrue : kFalse;
  if (voltageSelected == kFalse && temperatureSelected == kFalse) {
    Refuse(form,
           "Voltage and Temperature calibration selected but no check boxes checked. There is nothing to do.");
    return;
  }

  const std::string& actualVoltageText = panel.Text(ctl::kActualVoltage);
  if (actualVoltageText.empty()) {
    Refuse(form, std::string("Measured Cell voltage not entered for cell ") + kCellNumber +
                     ". Please enter measured voltage.");
    return;
  }
  // The device's measured value is checked before the entered value, so a lost connection is
  // reported first.
  if (TextToInteger(panel.Text(ctl::kMeasVoltage)) < kLowestMeasuredCellMv) {
    Refuse(form, std::string("Voltage Measured for Cell ") + kCellNumber +
                     " by device is low or no communications. Please check.  Calibration will be terminated.");
    return;
  }
  // Example: an entered 2700 is refused as low and 4600 as high.
  if (TextToDouble(actualVoltageText) < kLowestActualCellMv) {
    Refuse(form, std::string("Voltage entered for cell voltage ") + kCellNumber +
                     " appears low. Please check value entered.  Calibration will be terminated.");
    return;
  }
  if (TextToDouble(actualVoltageText) > kHighestActualCellMv) {
    Refuse(form, std::string("Voltage entered for cell voltage ") + kCellNumber +
                     " appears high. Please check value entered.  Calibration will be terminated.");
    return;
  }
  // The order is actual then measured, matching [0] and [1] of CalibrateVoltageTemperature.
  std::array<std::int16_t, 2> cellVoltages = {TextToInteger(actualVoltageText),
                                              TextToInteger(panel.Text(ctl::kMeasVoltage))};

  std::array<double, 10> temperatures{};
  if (temperatureSelected != kFalse) {
    // Every checked sensor is validated before any value is copied, so a refusal leaves the array
    // unused.
    for (int i = 0; i < 2; ++i) {
      if (panel.Value("chkTemp(" + std::to_string(i) + ")") == 1 && !CheckTemperatureSensor(form, i)) return;
    }
    for (int i = 0; i < 2; ++i) {
      const std::string index = std::to_string(i);
      const auto sensor = static_cast<std::size_t>(i);
      if (panel.Value("chkTemp(" + index + ")") == 1) {
        temperatures[sensor] = TextToDouble(panel.Text("txtActualTemp(" + index + ")"));
        temperatures[sensor + 5] = TextToDouble(panel.Text("txtMeasTemp(" + index + ")"));
      } else {
        // An unchecked sensor gets the marker value, so the calibration skips its offset; indices
        // 5 and 6 hold the measured values.
        temperatures[sensor] = kSensorNotSelected;
      }
    }
  }

  const std::vector<MeasuredQuantity> taken = MeasuredQuantitiesTaken(panel);
  // Freshness is checked last, after the input checks and before the gauge enters calibration
  // mode.
  if (!MeasuredValuesAreFresh(form, taken)) return;

  if (EnterCalibrationMode(form) != 0) {
    // Exit is called even when entry failed, so the gauge is not left partly in calibration mode.
    ExitCalibrationMode(form);
    form.platform.messages.Show("Can not set to calibration mode.");
    return;
  }
  bool rowWriteSent = false;
  const std::int32_t result = CalibrateVoltageTemperature(form.gauge(), voltageSelected, temperatureSelected,
                                                          cellVoltages, temperatures, &rowWriteSent);
  // Once the row went out, the offsets these values fed may have changed: a second
  // calibration from the same values would apply the correction again.
  if (rowWriteSent) {
    // Only the quantities actually taken are marked used; unselected ones stay fresh.
    for (MeasuredQuantity quantity : taken) form.measured.MarkUsed(quantity);
  }
  // Calibration mode is exited on both paths, and the Done label appears only on success.
  if (result != 0) {
    form.platform.messages.Show("Voltage/Temperture Calibration Failed! ");
    ExitCalibrationMode(form);
  } else {
    ExitCalibrationMode(form);
    panel.SetVisible(ctl::kDoneVT, true);
  }
}

void RunPackCurrent(ControlForm& form) {
  Panel& panel = form.panel;
  panel.SetVisible(ctl::kDonePack, false);
  // Unlike voltage and temperature, calibration mode is entered before the inputs are checked.
  if (EnterCalibrationMode(form) != 0) {
    form.platform.messages.Show(
        "Error entering calibration mode executing Current Calibration.  Please check communications with part.");
    ExitCalibrationMode(form);
    return;
  }
  // A refusal here leaves the gauge in calibration mode; the next exit takes it out.
  std::string actualText = panel.Text(ctl::kActualCurrent);
  if (actualText.empty()) {
    Refuse(form, "Actual Current not entered for current calibration. Please enter actual current.");
    return;
  }
  // A measured box holding "Err_Rd" is refused before the entered value is checked.
  if (panel.Text(ctl::kMeasCurrent) == "Err_Rd") {
    Refuse(form,
           "Measured current reading not valid. Please check communication.  Calibration will be terminated.");
    return;
  }
  const double actual = TextToDouble(actualText);
  // Example: 4000.5 is refused, while -4000 is accepted; negative currents pass because only the
  // magnitude is limited.
  if (actual < -kLargestActualCurrentMa || actual > kLargestActualCurrentMa) {
    Refuse(form,
           "Actual current entered is out of range. Please check value entered.  Calibration will be terminated.");
    return;
  }
  // Example: 0.005 or -0.005 is refused as too small to calibrate from.
  if (std::fabs(actual) < kSmallestActualCurrentMa) {
    Refuse(form, "Actual Current entered for current calibration is low. Please check value or increase current.");
    return;
  }
  // The current is passed as the typed text, not as the parsed double.
  const bool done = CalibratePackCurrent(form.gauge(), actualText) == 0;
  // The Done label always reflects this result, and calibration mode is exited either way.
  panel.SetVisible(ctl::kDonePack, done);
  ExitCalibrationMode(form);
}

}  // namespace

void btnCalibrate_Click(ControlForm& form) {
  if (!MayStart(form)) return;
  // The operation object lives until the handler returns, so it also covers the catch.
  GaugeOperation operation(form);
  try {
    RunVoltageTemperature(form);
  } catch (const std::exception& e) {
    // Errors such as failed text conversions are shown under the "Calibration" title, then the
    // controls and scan timer are restored.
    ShowInvalidValue(form, "Calibration", e);
    EnableCalibrationControls(form.panel);
    form.SetScanTimerEnabled(true);
  }
}

void btnCalCCCounter_Click(ControlForm& form) {
  if (!MayStart(form)) return;
  GaugeOperation operation(form);
  try {
    form.panel.SetVisible(ctl::kDoneCC, false);
    // Scanning is paused for the counter offset calibration and turned back on when calibration
    // mode cannot be entered.
    form.SetScanTimerEnabled(false);
    if (EnterCalibrationMode(form) != 0) {
      ExitCalibrationMode(form);
      form.SetScanTimerEnabled(true);
      return;
    }
    // The Done label appears only when the offset calibration returns 0; calibration mode is
    // exited either way.
    if (CalibrateCcOffset(form.gauge()) == 0) form.panel.SetVisible(ctl::kDoneCC, true);
    ExitCalibrationMode(form);
  } catch (const std::exception& e) {
    ReportUntrapped(form, e);
  }
}

void btnBoardOffset_Click(ControlForm& form) {
  if (!MayStart(form)) return;
  GaugeOperation operation(form);
  try {
    form.panel.SetVisible(ctl::kDoneBoard, false);
    // Board offset calibration leaves the scan timer as it was.
    if (EnterCalibrationMode(form) != 0) {
      form.platform.messages.Show(
          "Error entering calibration mode.  Please check communications with device.");
      ExitCalibrationMode(form);
      return;
    }
    // The Done label appears only when board offset calibration returns 0; calibration mode is
    // exited either way.
    if (CalibrateBoardOffset(form.gauge()) == 0) form.panel.SetVisible(ctl::kDoneBoard, true);
    ExitCalibrationMode(form);
  } catch (const std::exception& e) {
    ReportUntrapped(form, e);
  }
}

void btnPackCurrent_Click(ControlForm& form) {
  if (!MayStart(form)) return;
  GaugeOperation operation(form);
  try {
    RunPackCurrent(form);
  } catch (const std::exception& e) {
    // Errors here are shown under the default title, and the calibration controls are re-enabled.
    ShowInvalidValue(form, kDefaultMessageTitle, e);
    EnableCalibrationControls(form.panel);
  }
}

}  // namespace kv
