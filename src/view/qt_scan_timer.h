// tmrScan on a QTimer: ticks from Qt's event loop while enabled.
#pragma once

#include <QTimer>
#include <functional>

#include "platform/clock.h"

namespace kv {

class QtScanTimer : public ScanTimer {
 public:
  QtScanTimer();
  void Configure(bool enabled, int intervalMs) override;
  void SetTickHandler(std::function<void()> onTick) override;

 private:
  QTimer timer_;
  std::function<void()> onTick_;
};

}  // namespace kv
