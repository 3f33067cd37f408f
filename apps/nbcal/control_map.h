// `nbcal --controls`: the panel's controls a step can name, by tab, with their kind, caption and
// what each calibration takes from them, made from the panel's layout and the control's table of
// operations.
#pragma once

#include <string>
#include <vector>

#include "control/panel.h"

namespace kv::nbcal {

// The map of `controls` (a panel's, in its order): a "tab N "CAPTION"" line per tab (first the
// controls outside the tabs, under "panel"), then one line per button, check box, text box and
// done mark: name, kind, "caption", and what the calibrations do with it.
std::string ControlMap(const std::vector<Control>& controls);

}  // namespace kv::nbcal
