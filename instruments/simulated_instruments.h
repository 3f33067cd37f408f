// Instruments that read the simulated gauge's bench, so a job runs with no hardware: a meter for
// each role (with an optional reference error, to show what a wrong reference does) and a load
// that sets the bench's pack current.
#pragma once

#include <functional>
#include <memory>

#include "instrument.h"
#include "instrument_choice.h"
#include "sim/scenario.h"

namespace kv::instruments {

// The bench as it stands now, and a way to set its pack current (mA).
struct BenchAccess {
  std::function<Bench()> read;
  std::function<void(double)> setCurrent;
};

// `sim[:error=VALUE]`: VALUE, in the role's unit, is added to every reading. Throws
// InstrumentError for another option or a bad value.
std::unique_ptr<Meter> MakeSimulatedMeter(const InstrumentChoice& choice, BenchAccess bench);
std::unique_ptr<Load> MakeSimulatedLoad(const InstrumentChoice& choice, BenchAccess bench);

}  // namespace kv::instruments
