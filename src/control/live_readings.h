// Live readings of voltage, temperatures and current, and the calibration-mode bracket.
#pragma once

#include <cstdint>

#include "control/control_form.h"

namespace kv {

// Reads the measured values and shows them; ends with ExitCalibrationMode when all were read.
void ReadandDisplayAllDeviceDataonDisplay(ControlForm& form);

// The tmrScan Timer handler: refreshes while continuous updates are on. Silent on failure.
void tmrScan_Timer(ControlForm& form);

// 0 when the gauge is in calibration mode, 1 otherwise (after its message). `mode` is not used.
std::int32_t EnterCalibrationMode(ControlForm& form, std::int16_t mode = 0);

// Leaves calibration mode, unlocks the panel, restarts the timer, refreshes once,
// writes the word 0 twice. Always 0.
std::int32_t ExitCalibrationMode(ControlForm& form);

}  // namespace kv
