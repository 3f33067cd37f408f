// ROLE=DRIVER[:KEY=VALUE ...]: which instrument plays a role, in the driver-spec syntax sigrok users
// know (scpi-dmm:conn=tcp-raw/127.0.0.1/5025), or `sim[:error=VALUE]` for a simulated one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "role.h"

namespace kv::instruments {

struct InstrumentSpec {
  Role role = Role::Voltage;
  std::string driver;                                        // scpi-dmm, scpi-pps, sim, ...
  std::vector<std::pair<std::string, std::string>> options;  // in the order given
  std::string text;                                          // the spec after ROLE=, as given

  bool Simulated() const { return driver == "sim"; }
  // The value of an option, or "" when it was not given.
  std::string Option(std::string_view key) const;
};

struct SpecParse {
  std::optional<InstrumentSpec> spec;
  std::string error;  // when spec is empty: what is wrong, one line
};

// Parses "ROLE=DRIVER:KEY=VALUE:...". Options are not checked against the driver here: only the
// driver knows them.
SpecParse ParseInstrumentSpec(std::string_view assignment);

}  // namespace kv::instruments
