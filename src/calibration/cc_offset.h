// Coulomb counter offset calibration: the no-current raw offset, scaled and stored.
#pragma once

#include <cstdint>

#include "gauge/gauge.h"

namespace kv {

// 0 when the new offset was written and verified; 1 after a message.
std::int32_t CalibrateCcOffset(Gauge& gauge);

}  // namespace kv
