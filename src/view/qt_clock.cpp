// The real-time clock and event pump on Qt's event loop.
#include "view/qt_clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "platform/real_time_clock.h"

namespace kv {

namespace {
constexpr double kSecondsPerDay = 86400.0;
}

float QtClock::SecondsSinceMidnight() { return static_cast<float>(LocalSecondsSinceMidnight()); }

void QtClock::PumpEvents(float deadline) {
  // A deadline beyond the end of the day is reached at midnight, when the clock wraps.
  const double limit = std::min(static_cast<double>(deadline), kSecondsPerDay);
  if (!(SecondsSinceMidnight() < limit)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  // The caller compares in single precision, which can trail the clock by a few
  // milliseconds: wait at least one so that such a wait still sleeps.
  const double remainingMs = (limit - LocalSecondsSinceMidnight()) * 1000.0;
  const int waitMs = std::max(1, static_cast<int>(std::ceil(std::min(remainingMs, kSecondsPerDay * 1000.0))));
  QTimer wake;  // its timeout is the event that ends the wait at the deadline
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(waitMs);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace kv
