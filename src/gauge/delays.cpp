// Waits that pump events.
#include "gauge/delays.h"

namespace kv {

void DelaySeconds(Clock& clock, float seconds) {
  const float start = clock.SecondsSinceMidnight();
  const float deadline = start + seconds;
  clock.PumpEvents(deadline);
  for (;;) {
    const float now = clock.SecondsSinceMidnight();
    if (!(now < deadline)) return;
    if (now < start) return;  // midnight passed
    clock.PumpEvents(deadline);
  }
}

void DelayMs(Clock& clock, std::int32_t milliseconds) {
  DelaySeconds(clock, static_cast<float>(milliseconds) / 1000.0F);
}

}  // namespace kv
