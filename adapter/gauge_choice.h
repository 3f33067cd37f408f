// The gauge a front end drives: the --gauge and --address choice, and the name a record gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct GaugeChoice {
  enum class Kind { Simulated, I2c };
  Kind kind = Kind::Simulated;
  std::string path;                     // the scenario file (empty: the default bench) or the i2c-dev node
  std::optional<std::uint8_t> address;  // a real gauge's 7-bit address; none: 0x0B
  bool operator==(const GaugeChoice&) const = default;
};

// "sim", "sim:FILE" or "i2c:/dev/i2c-N", with the --address text when the option was given
// (7-bit, for an i2c gauge only). A usage error gives nothing, with the one-line reason in *error.
std::optional<GaugeChoice> ParseGaugeChoice(std::string_view gauge, std::optional<std::string_view> address,
                                            std::string* error);

// The gauge as a record names it: "sim", "sim:FILE" or "i2c:/dev/i2c-N@0x0B" (the bus address
// always written, the default one too).
std::string GaugeName(const GaugeChoice& choice);

}  // namespace kv
