// The gauge tessaro drives.
#include "gauge_choice.h"

#include "sim/scenario.h"
#include "sim/simulated_gauge.h"
#include "smbus/i2c_address.h"
#include "smbus/i2c_dev_link.h"

namespace kv {

namespace {
constexpr std::string_view kSimulated = "sim";
constexpr std::string_view kScenarioPrefix = "sim:";
constexpr std::string_view kI2cPrefix = "i2c:";

// The part after the last '/', or the whole path when there is none: "benches/cold.json" gives
// "cold.json".
std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::optional<GaugeChoice> ParseGaugeChoice(std::string_view text, std::string* error) {
  // Plain "sim" is the default choice: simulated, with an empty path for the default bench.
  if (text == kSimulated) return GaugeChoice{};
  // A bare prefix such as "sim:" or "i2c:" names nothing and falls through to the error.
  if (text.starts_with(kScenarioPrefix) && text.size() > kScenarioPrefix.size()) {
    return GaugeChoice{GaugeChoice::Kind::Simulated, std::string(text.substr(kScenarioPrefix.size()))};
  }
  if (text.starts_with(kI2cPrefix) && text.size() > kI2cPrefix.size()) {
    return GaugeChoice{GaugeChoice::Kind::I2c, std::string(text.substr(kI2cPrefix.size()))};
  }
  // The error pointer may be null when the caller needs no reason.
  if (error != nullptr) *error = "unknown gauge '" + std::string(text) + "': use sim, sim:FILE or i2c:/dev/i2c-N";
  return std::nullopt;
}

std::optional<Adapter> OpenAdapter(const GaugeChoice& choice, std::string* error,
                                   std::optional<std::uint8_t> address) {
  if (choice.kind == GaugeChoice::Kind::I2c) {
    std::string why;
    std::shared_ptr<I2cDevLink> link = OpenI2cDevLink(choice.path, address, &why);
    if (!link) {
      if (error != nullptr) *error = why;
      return std::nullopt;
    }
    // The device path and address come back from the opened link rather than from the choice.
    std::string description = "Bus " + link->devicePath() + " at " + FormatI2cAddress(link->address());
    // The adapter's name is appended only when the link reports one.
    if (!link->adapterName().empty()) description += " (" + link->adapterName() + ")";
    return Adapter{link, nullptr, description};
  }
  Scenario scenario;
  // An empty path keeps the default-constructed Scenario.
  if (!choice.path.empty()) {
    ScenarioLoad load = LoadScenarioFile(choice.path);
    if (!load) {
      if (error != nullptr) *error = load.error;
      return std::nullopt;
    }
    scenario = std::move(*load.scenario);
  }
  // One shared gauge serves as both the link and the simulated handle, so both pointers own the
  // same object.
  auto gauge = std::make_shared<SimulatedGauge>(std::move(scenario));
  std::string description = "Simulated gauge";
  if (!choice.path.empty()) description += " (" + FileName(choice.path) + ")";
  return Adapter{gauge, gauge, description};
}

}  // namespace kv
