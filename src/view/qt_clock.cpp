// The real-time clock and event pump on Qt's event loop.
#include "view/qt_clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/real_time_clock.h"

namespace kv {

namespace {
// Qt's timers fire to the millisecond: the event loop is left this long before the
// deadline at the latest, and the rest of the wait is slept precisely.
constexpr double kPreciseSleepSeconds = 0.002;
}  // namespace

float QtClock::SecondsSinceMidnight() { return static_cast<float>(LocalSecondsSinceMidnight()); }

double QtClock::MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

void QtClock::PumpEvents(double deadline) {
  const double remaining = deadline - MonotonicSeconds();
  if (remaining > kPreciseSleepSeconds) {
    // Wait in the event loop for the next event, or until a millisecond or two before the deadline.
    const auto waitMs = static_cast<int>(std::min(std::floor(remaining * 1000.0) - 1.0, 86'400'000.0));
    QTimer wake;  // its timeout is the event that ends the wait
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(waitMs);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return;
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (remaining > 0) std::this_thread::sleep_until(SteadyTimeAfter(origin_, deadline));
}

}  // namespace kv
