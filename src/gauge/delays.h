// Waits that pump events: the only way the control lets time pass.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kv {

// Waits `seconds` (single precision) on the clock, pumping events once before
// the first check and after every check. Ends early when the clock wraps at midnight.
void DelaySeconds(Clock& clock, float seconds);

// Waits `milliseconds` / 1000 seconds (computed in single precision).
void DelayMs(Clock& clock, std::int32_t milliseconds);

}  // namespace kv
