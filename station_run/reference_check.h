// The register of references at a calibration's click, as every front end checks it: each actual
// value the calibration uses that an instrument measured must come from an instrument the
// station's register allows today.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_instance.h"
#include "instruments/instrument.h"
#include "records/station/reference_register.h"

namespace kv::station_run {

// The instrument that measured an actual value box as it now stands; null when it was typed.
using MeasuredBy = std::function<const instruments::Identity*(std::string_view box)>;

// Why the register refuses the calibration `button` starts ("calibration refused: the reference
// … is not in the station's register of references; txtActualCurrent was measured with it"); ""
// when it may go ahead.
std::string ReferenceRefusal(std::string_view button, const ControlInstance& control, const MeasuredBy& measuredBy,
                             const std::vector<records::Reference>& references);

}  // namespace kv::station_run
