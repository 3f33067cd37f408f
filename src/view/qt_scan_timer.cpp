// tmrScan on a QTimer.
#include "view/qt_scan_timer.h"

namespace kv {

QtScanTimer::QtScanTimer() {
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (onTick_) onTick_();
  });
}

void QtScanTimer::Configure(bool enabled, int intervalMs) {
  if (!enabled || intervalMs <= 0) {
    timer_.stop();
    return;
  }
  // An enabled timer keeps its phase; a new interval or a disabled timer starts afresh.
  if (!timer_.isActive() || timer_.interval() != intervalMs) timer_.start(intervalMs);
}

void QtScanTimer::SetTickHandler(std::function<void()> onTick) { onTick_ = std::move(onTick); }

}  // namespace kv
