// The gauge tessaro drives.
#include "gauge_spec.h"

#include "sim/scenario.h"
#include "sim/simulated_gauge.h"
#include "smbus/i2c_dev_link.h"

namespace kv {

namespace {
// The exact text "sim" gives a spec with an empty path, which OpenAdapter opens as a simulated
// gauge on a default-constructed Scenario.
constexpr std::string_view kSimulated = "sim";
constexpr std::string_view kScenarioPrefix = "sim:";
constexpr std::string_view kI2cPrefix = "i2c:";

// Keeps what follows the last '/': "/tmp/a.scn" gives "a.scn", a path with no slash comes back
// whole, and one ending in '/' gives an empty name.
std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// Each prefix counts only with something after it, so "sim:" or "i2c:" alone falls through to the
// error, as does any other text.
std::optional<GaugeSpec> ParseGaugeSpec(std::string_view text, std::string* error) {
  if (text == kSimulated) return GaugeSpec{};
  if (text.starts_with(kScenarioPrefix) && text.size() > kScenarioPrefix.size()) {
    return GaugeSpec{GaugeSpec::Kind::Simulated, std::string(text.substr(kScenarioPrefix.size()))};
  }
  if (text.starts_with(kI2cPrefix) && text.size() > kI2cPrefix.size()) {
    return GaugeSpec{GaugeSpec::Kind::I2c, std::string(text.substr(kI2cPrefix.size()))};
  }
  if (error != nullptr) *error = "unknown gauge '" + std::string(text) + "': use sim, sim:FILE or i2c:/dev/i2c-N";
  return std::nullopt;
}

// The bus device's own failure text is passed on unchanged; a real bus leaves the second Adapter
// field null, while a simulated gauge fills both fields with the same object.
std::optional<Adapter> OpenAdapter(const GaugeSpec& spec, std::string* error) {
  if (spec.kind == GaugeSpec::Kind::I2c) {
    std::string why;
    std::shared_ptr<I2cDevLink> link = OpenI2cDevLink(spec.path, std::nullopt, &why);
    if (!link) {
      if (error != nullptr) *error = why;
      return std::nullopt;
    }
    std::string description = "Bus " + link->devicePath();
    if (!link->adapterName().empty()) description += " (" + link->adapterName() + ")";
    return Adapter{link, nullptr, description};
  }
  // Without a path the scenario stays default-constructed; a file that fails to load returns its
  // load error and opens nothing.
  Scenario scenario;
  if (!spec.path.empty()) {
    ScenarioLoad load = LoadScenarioFile(spec.path);
    if (!load) {
      if (error != nullptr) *error = load.error;
      return std::nullopt;
    }
    scenario = std::move(*load.scenario);
  }
  auto gauge = std::make_shared<SimulatedGauge>(std::move(scenario));
  std::string description = "Simulated gauge";
  if (!spec.path.empty()) description += " (" + FileName(spec.path) + ")";
  return Adapter{gauge, gauge, description};
}

}  // namespace kv
