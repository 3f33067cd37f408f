// The gauge tessaro drives: the --gauge choice and the adapter it opens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gauge/host_link.h"

namespace kv {

class SimulatedGauge;

struct GaugeChoice {
  enum class Kind { Simulated, I2c };
  Kind kind = Kind::Simulated;
  std::string path;  // the scenario file (empty: the default bench) or the i2c-dev node
  bool operator==(const GaugeChoice&) const = default;
};

// "sim", "sim:FILE" or "i2c:/dev/i2c-N". Anything else: nothing, and *error says why.
std::optional<GaugeChoice> ParseGaugeChoice(std::string_view text, std::string* error);

// An opened adapter: the link the host form forwards to.
struct Adapter {
  std::shared_ptr<HostLink> link;
  std::shared_ptr<SimulatedGauge> simulated;  // null for a real bus
  std::string description;                    // for the status bar
};

// Opens what `choice` names; a scenario that does not load or a bus that does not open
// gives nothing, with the reason in *error.
// `address` is a real gauge's 7-bit address (none: 0x0B).
std::optional<Adapter> OpenAdapter(const GaugeChoice& choice, std::string* error,
                                   std::optional<std::uint8_t> address = std::nullopt);

}  // namespace kv
