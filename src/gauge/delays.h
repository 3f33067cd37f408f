// Waits that pump events: the only way the control lets time pass.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kv {

// Waits `seconds` on the clock's monotonic time, pumping events once before the
// first check and after every check. The wait lasts at least its length at any
// time of day and across midnight: it is measured in double precision, never on
// the single-precision seconds since midnight, whose steps grow to 7.8 ms late in
// the day and which wrap at midnight.
void DelaySeconds(Clock& clock, float seconds);

// Waits `milliseconds` / 1000 seconds, computed in double precision so that a
// wait is never a fraction shorter than its milliseconds.
void DelayMs(Clock& clock, std::int32_t milliseconds);

}  // namespace kv
