// Setting the load and waiting until its read-back settles: the pack current a calibration relies
// on is the one the load reached, not the one it was asked for.
#pragma once

#include <functional>

#include "instrument.h"

namespace kv::instruments {

struct Settling {
  double toleranceMa = 10.0;   // the read-back must lie this close to the set current
  double timeoutSeconds = 5.0;  // measured on the run's clock
  double pollSeconds = 0.1;
};

// How time passes for the run: virtual with the simulated gauge, real otherwise.
struct RunTime {
  std::function<double()> now;        // seconds
  std::function<void(double)> wait;   // lets seconds pass
};

// Sets the load to `milliamperes` (0: off) and returns the settled read-back. A load that does not
// settle within the timeout is switched off and InstrumentError says what it read last; any
// failure of the instrument also leaves it switched off (as far as it still answers).
double SetAndSettle(Load& load, double milliamperes, const Settling& settling, const RunTime& time);

// Switches the load off and swallows what goes wrong: the last thing done after a failure.
void SwitchOffQuietly(Load& load) noexcept;

}  // namespace kv::instruments
