// Where a role's reading goes on the panel and in which form: the actual value boxes an operator
// would type it in, and the line that tells where a value came from.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument.h"
#include "role.h"

namespace kv::instruments {

// voltage: txtVoltage(0); temperature: txtActualTemp(0) and (1), one thermometer for both
// sensors; temperature0, temperature1: that sensor's box; current: txtActualCurrent. None for the
// load.
std::vector<std::string_view> BoxesOf(Role role);

// The actual value boxes a calibration button's calibration uses: btnPackCurrent the current,
// btnCalibrate the voltage and each temperature whose box `checked` says is checked; none for the
// others.
std::vector<std::string_view> ActualBoxesUsedBy(std::string_view button, const std::function<bool(std::string_view)>& checked);

// Whether a box is one of the actual value boxes.
bool IsActualBox(std::string_view box);

// The reading as the box takes it: whole mV and mA, temperatures to a tenth of a degree (in the
// decimal separator the control reads).
std::string BoxText(Role role, double value);

// `ROLE VALUE UNIT driver="…" vendor="…" model="…" serial="…" time="…"`: the reading itself in its
// shortest form and the instrument as its driver reports it.
std::string SourceText(Role role, const Reading& reading, const Identity& who);

}  // namespace kv::instruments
