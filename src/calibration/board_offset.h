// Board offset calibration: what remains of the zero-current reading beyond the stored coulomb counter offset.
#pragma once

#include <cstdint>

#include "gauge/gauge.h"

namespace kv {

// 0 when the new board offset was written and verified; 1 after a message.
std::int32_t CalibrateBoardOffset(Gauge& gauge);

}  // namespace kv
