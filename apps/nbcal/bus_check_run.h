// `nbcal --check-bus`: the bridge check of the chosen i2c-dev bus, printed, with its verdict.
#pragma once

#include <ostream>

#include "adapter/gauge_choice.h"

namespace kv::nbcal {

// Opens the bus `gauge` names, prints what was found and the verdict line, writes nothing to
// the gauge. Returns 0 for "bus ok" and "bus limited", 1 for "bus unusable".
int RunBusCheck(const GaugeChoice& gauge, std::ostream& out);

}  // namespace kv::nbcal
