// The bench's real instruments through libsigrok: a meter (a DMM or thermometer whose one reading
// is taken as an acquisition of one sample) and a load or supply (set through its first channel
// group, read back from its measured current). The project never speaks an instrument's protocol
// itself; the drivers do.
#pragma once

#include <memory>

#include "instrument.h"
#include "instrument_choice.h"

namespace kv::instruments {

// Scans the choice's driver with its options (conn, serialcomm, ...), opens the one device found and
// checks nothing else yet: the mode is checked with every reading. Throws InstrumentError.
std::unique_ptr<Meter> OpenSigrokMeter(const InstrumentChoice& choice);

// A load or power supply wired so that the current it sets flows through the pack's sense
// resistor: a current set below 0 discharges the pack, the instrument is given its magnitude and
// its read-back comes back with the same sign. Throws InstrumentError.
std::unique_ptr<Load> OpenSigrokLoad(const InstrumentChoice& choice);

}  // namespace kv::instruments
