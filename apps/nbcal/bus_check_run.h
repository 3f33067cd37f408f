// `nbcal --check-bus`: the bridge check of the chosen i2c-dev bus, printed, with its verdict.
#pragma once

#include <ostream>

#include "adapter/gauge_choice.h"

namespace kv::nbcal {

// Opens the bus `gauge` names, prints what was found and the verdict line, writes nothing to
// the gauge. Returns the verdict's exit status (0 "bus ok", 1 "bus unusable", 5 "bus limited",
// 6 "bus in use").
int RunBusCheck(const GaugeChoice& gauge, std::ostream& out);

}  // namespace kv::nbcal
