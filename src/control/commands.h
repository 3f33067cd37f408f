// The four calibration buttons: input checks, the calibration-mode bracket and the done marks.
#pragma once

#include "control/control_form.h"

namespace kv {

void btnCalibrate_Click(ControlForm& form);
void btnCalCCCounter_Click(ControlForm& form);
void btnBoardOffset_Click(ControlForm& form);
void btnPackCurrent_Click(ControlForm& form);

}  // namespace kv
