// The panel's procedures: reset, temperature alignment, the enable groups and page switching.
#pragma once

#include <cstdint>

#include "control/panel.h"

namespace kv {

void ResetPanel(Panel& panel);
void AlignTemperatureControls(Panel& panel);

void DisableCalibrationButtons(Panel& panel);
void EnableCalibrationButtons(Panel& panel);
void DisableCalibrationChecks(Panel& panel);
void EnableCalibrationChecks(Panel& panel);
void DisableCalibrationControls(Panel& panel);
void EnableCalibrationControls(Panel& panel);

// Click of btncalpg1 and btncalpage2.
void ShowSecondPage(Panel& panel);
void ShowFirstPage(Panel& panel);
// Click of SStabCal, with the tab that was selected before the click.
void SStabCal_Click(Panel& panel, std::int16_t previousTab);

// "Version: <major>.<minor>.0.<revision> NBCal"
std::string VersionCaption();

}  // namespace kv
