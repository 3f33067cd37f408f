// The instruments a run has, by role: the ones configured, and with the simulated gauge simulated
// ones for the roles left open. The current role falls back on the load's own read-back; a
// sensor without a thermometer of its own on the shared one.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument.h"
#include "instrument_choice.h"
#include "simulated_instruments.h"

namespace kv::instruments {

class BenchInstruments {
 public:
  BenchInstruments() = default;
  ~BenchInstruments();
  BenchInstruments(const BenchInstruments&) = delete;
  BenchInstruments& operator=(const BenchInstruments&) = delete;

  // Opens each choice's instrument (later choices of a role replace earlier ones). With `simulatedBench`,
  // the roles no choice names get simulated instruments on that bench, and a real load also sets
  // the simulated bench's current to what it reads back, so the simulated gauge sees the load.
  // Throws InstrumentError naming the role and the instrument that could not be opened.
  void Open(const std::vector<InstrumentChoice>& choices, const std::optional<BenchAccess>& simulatedBench);

  // The meter of a role (the load's read-back for current when no ammeter is given, the shared
  // thermometer for a sensor without its own); null when the run has none.
  Meter* MeterFor(Role role);
  // The readings that fill the boxes of `asked`, each by the role it is read for: temperature is
  // one reading for both sensors, or one per sensor as soon as either has a thermometer of its
  // own; every other role is itself.
  std::vector<Role> ReadingsFor(Role asked) const;
  Load* TheLoad() { return load_.get(); }
  // Called after a load step settled: the simulated bench follows a real load.
  void LoadSettled(double readBackMa);
  // Leaves the load off, whatever happens: at the end of a run and after every failure. Returns
  // why the load may still be on (naming it) when it could not be switched off, "" when it is off
  // or there is none.
  std::string SwitchLoadOff() noexcept;
  // Switches the load off and closes every instrument (SwitchLoadOff's result): the run calls it
  // while a write to an instrument that hung up is still an error and not SIGPIPE.
  std::string Close() noexcept;

 private:
  std::map<Role, std::unique_ptr<Meter>> meters_;
  std::unique_ptr<Load> load_;
  std::unique_ptr<Meter> loadReadBack_;
  std::optional<BenchAccess> followingBench_;  // set when a real load drives a simulated bench
};

}  // namespace kv::instruments
