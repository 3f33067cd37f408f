// Waits that pump events.
#include "gauge/delays.h"

namespace kv {

namespace {

void Wait(Clock& clock, double seconds) {
  const double deadline = clock.MonotonicSeconds() + seconds;
  // Pumps once even when seconds is zero or negative, then keeps pumping until monotonic time
  // reaches the deadline.
  clock.PumpEvents(deadline);
  while (clock.MonotonicSeconds() < deadline) clock.PumpEvents(deadline);
}

}  // namespace

void DelaySeconds(Clock& clock, float seconds) { Wait(clock, static_cast<double>(seconds)); }

// Double division: 1500 ms is 1.5 s, where integer division would give 1.
void DelayMs(Clock& clock, std::int32_t milliseconds) { Wait(clock, milliseconds / 1000.0); }

}  // namespace kv
