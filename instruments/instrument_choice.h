// ROLE=DRIVER[:KEY=VALUE ...]: which instrument plays a role, in the device syntax sigrok users
// know (scpi-dmm:conn=tcp-raw/127.0.0.1/5025), or `sim[:error=VALUE]` for a simulated one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "role.h"

namespace kv::instruments {

struct InstrumentChoice {
  Role role = Role::Voltage;
  std::string driver;                                        // scpi-dmm, scpi-pps, sim, ...
  std::vector<std::pair<std::string, std::string>> options;  // in the order given
  std::string text;                                          // the choice after ROLE=, as given

  bool Simulated() const { return driver == "sim"; }
  // The value of an option, or "" when it was not given.
  std::string Option(std::string_view key) const;
};

struct ChoiceParse {
  std::optional<InstrumentChoice> choice;
  std::string error;  // when choice is empty: what is wrong, one line
};

// Parses "ROLE=DRIVER:KEY=VALUE:...". Options are not checked against the driver here: only the
// driver knows them.
ChoiceParse ParseInstrumentChoice(std::string_view assignment);

}  // namespace kv::instruments
