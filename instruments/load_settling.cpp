// The load's set-and-settle loop.
#include "load_settling.h"

#include <cmath>

#include "instrument.h"

namespace kv::instruments {

void SwitchOffQuietly(Load& load) noexcept {
  try {
    load.Set(0.0);
  } catch (...) {  // NOLINT(bugprone-empty-catch): a load that no longer answers cannot be switched
  }
}

// The catch below covers every step: a failing Set or ReadBack, the timeout, and whatever the
// clock's now or wait throw.
double SetAndSettle(Load& load, double milliamperes, const Settling& settling, const RunTime& time) {
  try {
    load.Set(milliamperes);
    const double start = time.now();
    for (;;) {
      const double readBack = load.ReadBack();
      // The read-back is returned, not the request: asked for 2000 mA with a 10 mA tolerance, a
      // read of 1995 returns 1995.
      if (std::fabs(readBack - milliamperes) <= settling.toleranceMa) return readBack;
      // The deadline is checked only after a read, so even a zero timeout reads once, and the
      // message names that last read.
      if (time.now() - start >= settling.timeoutSeconds) {
        throw InstrumentError("the load did not reach " + DecimalText(milliamperes) + " mA within " +
                              DecimalText(settling.timeoutSeconds) + " s (it reads " + DecimalText(readBack) +
                              " mA, tolerance " + DecimalText(settling.toleranceMa) + " mA); switched off");
      }
      time.wait(settling.pollSeconds);
    }
  } catch (...) {
    SwitchOffQuietly(load);
    // The original exception goes on to the caller after the switch-off attempt.
    throw;
  }
}

}  // namespace kv::instruments
