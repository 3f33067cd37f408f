// The real-time clock and event pump on Qt's event loop.
#pragma once

#include "platform/clock.h"

namespace kv {

class QtClock : public Clock {
 public:
  // Local time since midnight.
  float SecondsSinceMidnight() override;
  // Processes pending Qt events; with none pending, sleeps in the event loop until
  // the next event or the deadline instead of spinning.
  void PumpEvents(float deadline) override;
};

}  // namespace kv
