// The gauge calrec restores to: the same choices as nbcal's --gauge and --address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gauge/host_link.h"

namespace kv {
class SimulatedGauge;
}

namespace kv::calrec {

struct GaugeChoice {
  bool simulated = true;
  std::string path;  // the scenario file (empty: the default bench) or the i2c-dev node
  std::optional<std::uint8_t> address;  // 7-bit, i2c only
};

// "sim", "sim:FILE" or "i2c:/dev/i2c-N", with --address text ("" when not given).
// Nothing on a usage error, with the reason in *error.
std::optional<GaugeChoice> ParseGaugeChoice(std::string_view gauge, std::string_view address, std::string* error);

// The gauge as a record names it: "sim", "sim:FILE", "i2c:/dev/i2c-N@0x0B".
std::string GaugeName(const GaugeChoice& choice);

struct OpenedGauge {
  std::shared_ptr<HostLink> link;
  std::shared_ptr<SimulatedGauge> simulated;  // null for a real bus
  double clockStart = 0;                      // the scenario's virtual clock start
};

// Opens the gauge; nothing, with the reason in *error, when a scenario or the bus does not open.
std::optional<OpenedGauge> OpenGauge(const GaugeChoice& choice, std::string* error);

}  // namespace kv::calrec
