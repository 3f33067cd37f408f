// Opening the gauge a front end chose: the simulated gauge on its scenario, or a real gauge on an i2c-dev bus.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/gauge_choice.h"
#include "gauge/host_link.h"

namespace kv {

class SimulatedGauge;

struct Adapter {
  std::shared_ptr<HostLink> link;             // what the control's host calls go to
  std::shared_ptr<SimulatedGauge> simulated;  // the same gauge for its bench; null for a real bus
  std::string description;                    // for a status bar: "Simulated gauge (FILE)", "Bus ... at 0x0B (NAME)"
  double clockStart = 0;                      // the scenario's virtual clock start (seconds since midnight)
  // What the operator must be told before start-up: what this bus cannot send. Empty for
  // the simulated gauge and for a bus that can send everything.
  std::vector<std::string> notes = {};
};

// The bus notes that must follow a message the control shows, so that its cause is not hidden
// behind it: a failed identification ("Data Flash Configuration not found") is followed by the
// note that the bridge cannot send the identification writes.
std::vector<std::string> NotesFollowingMessage(const Adapter& adapter, std::string_view messageText);

// A host code in the words of the adapter's bridge: a real bus's NACK errno, whichever its driver
// uses, reads as "no answer from the gauge at 0x0B" ("no answer or bus error at 0x0B" where the
// driver gives it for bus errors too).
std::string DescribeHostCode(const Adapter& adapter, HostCode code);

// For a real bus whose node went away while open (the bridge unplugged): "the bus /dev/i2c-N is
// gone ...", naming it; "" otherwise.
std::string GoneBusText(const Adapter& adapter);

// Opens what `choice` names. A scenario that does not load or a bus that does not open gives
// nothing, with the reason in *error ("cannot ...", naming the file or node).
std::optional<Adapter> OpenAdapter(const GaugeChoice& choice, std::string* error);

}  // namespace kv
