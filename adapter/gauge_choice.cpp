// Parsing the --gauge and --address options and naming the gauge for the records.
#include "adapter/gauge_choice.h"

#include "formats/number_formats.h"
#include "smbus/i2c_address.h"

namespace kv {

namespace {
constexpr std::string_view kSimulated = "sim";
constexpr std::string_view kScenarioPrefix = "sim:";
constexpr std::string_view kI2cPrefix = "i2c:";

// The text after `prefix`, when `text` starts with it and has more.
std::optional<std::string> After(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
  return std::string(text.substr(prefix.size()));
}
}  // namespace

std::optional<GaugeChoice> ParseGaugeChoice(std::string_view gauge, std::optional<std::string_view> address,
                                            std::string* error) {
  auto fail = [&](std::string why) -> std::optional<GaugeChoice> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  GaugeChoice choice;
  if (auto scenario = After(gauge, kScenarioPrefix)) {
    choice.path = std::move(*scenario);
  } else if (auto bus = After(gauge, kI2cPrefix)) {
    choice.kind = GaugeChoice::Kind::I2c;
    choice.path = std::move(*bus);
  } else if (gauge != kSimulated) {
    return fail("--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got '" + std::string(gauge) + "'");
  }
  if (!address) return choice;
  // The simulated gauge answers at its one address only.
  if (choice.kind != GaugeChoice::Kind::I2c) return fail("--address applies to an i2c gauge only");
  std::string why;
  choice.address = ParseI2cAddress(*address, &why);
  if (!choice.address) return fail("--address: " + why);
  return choice;
}

std::string GaugeName(const GaugeChoice& choice) {
  if (choice.kind == GaugeChoice::Kind::Simulated) {
    return choice.path.empty() ? std::string(kSimulated) : std::string(kScenarioPrefix) + choice.path;
  }
  return std::string(kI2cPrefix) + choice.path + "@" + HexCode(choice.address.value_or(kSmartBatteryAddress7));
}

}  // namespace kv
