// The virtual clock, with the host's event loop run and a probe called at every wait of the
// control: what tessaro's window shows while the control works.
#pragma once

#include <QCoreApplication>
#include <functional>

#include "platform/virtual_clock.h"

namespace kv {

class ProbeClock : public Clock {
 public:
  explicit ProbeClock(VirtualClock& clock) : clock_(clock) {}
  float SecondsSinceMidnight() override { return clock_.SecondsSinceMidnight(); }
  double MonotonicSeconds() override { return clock_.MonotonicSeconds(); }
  void PumpEvents(double deadline) override {
    QCoreApplication::processEvents();
    if (probe) probe();
    clock_.PumpEvents(deadline);
  }
  std::function<void()> probe;

 private:
  VirtualClock& clock_;
};

}  // namespace kv
