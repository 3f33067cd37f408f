// Opening the simulated gauge or an i2c-dev bus.
#include "adapter/open_adapter.h"

#include "formats/number_formats.h"
#include "sim/scenario.h"
#include "sim/simulated_gauge.h"
#include "smbus/i2c_dev_link.h"

namespace kv {

namespace {

std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty scenarioFile keeps the default-constructed Scenario, the default bench, so no file is
// read. A load that fails passes the loader's own message into *error unchanged.
std::optional<Adapter> OpenSimulated(const std::string& scenarioFile, std::string* error) {
  Scenario scenario;
  if (!scenarioFile.empty()) {
    ScenarioLoad load = LoadScenarioFile(scenarioFile);
    if (!load) {
      if (error != nullptr) *error = load.error;
      return std::nullopt;
    }
    scenario = std::move(*load.scenario);
  }
  Adapter adapter;
  adapter.clockStart = scenario.clockStart;
  // The adapter keeps two pointers to one SimulatedGauge. `simulated` lets a bench drive the
  // gauge, and `link` is where the host calls go, so whatever the bench changes is seen through
  // the link.
  adapter.simulated = std::make_shared<SimulatedGauge>(std::move(scenario));
  adapter.link = adapter.simulated;
  adapter.description = "Simulated gauge";
  // Only the part after the last '/' goes into the description. For "scenarios/cold.yaml" that
  // gives "Simulated gauge (cold.yaml)".
  if (!scenarioFile.empty()) adapter.description += " (" + FileName(scenarioFile) + ")";
  return adapter;
}

std::optional<Adapter> OpenBus(const GaugeChoice& choice, std::string* error) {
  // OpenI2cDevLink writes its own reason into *error. A null bus is returned as nothing with no
  // further text.
  std::shared_ptr<I2cDevLink> bus = OpenI2cDevLink(choice.path, choice.address, error);
  if (!bus) return std::nullopt;
  Adapter adapter;
  adapter.description = "Bus " + bus->devicePath() + " at " + HexCode(bus->address());
  // A channel behind a mux is named by its tree, and a plain bus by its adapter name. An empty
  // name leaves the description without parentheses.
  const std::string where = bus->tree().isChannel() ? bus->tree().Describe() : bus->adapterName();
  if (!where.empty()) adapter.description += " (" + where + ")";
  adapter.notes = bus->notes();
  // The bus is moved into the link last, because the description and notes above still read
  // through `bus`.
  adapter.link = std::move(bus);
  return adapter;
}

}  // namespace

// The match is on a substring of the shown text, so any message that contains the phrase is
// followed by all of the bus's notes.
std::vector<std::string> NotesFollowingMessage(const Adapter& adapter, std::string_view messageText) {
  // The control's own words when the gauge gave no identification it knows.
  if (messageText.find("Data Flash Configuration not found") == std::string_view::npos) return {};
  return adapter.notes;
}

std::string DescribeHostCode(const Adapter& adapter, HostCode code) {
  // Only an i2c-dev link has wording of its own for its bridge. The simulated gauge, and any other
  // link, falls back to DescribeCode.
  if (const auto* bus = dynamic_cast<const I2cDevLink*>(adapter.link.get()); bus != nullptr) {
    return bus->DescribeBridgeCode(code);
  }
  return DescribeCode(code);
}

std::string GoneBusText(const Adapter& adapter) {
  const auto* bus = dynamic_cast<const I2cDevLink*>(adapter.link.get());
  if (bus == nullptr || !bus->NodeGone()) return {};
  return "the bus " + bus->devicePath() + " is gone: its adapter was removed during the run (bridge unplugged?)";
}

// Any kind other than I2c opens the simulated gauge, with choice.path as its scenario file.
std::optional<Adapter> OpenAdapter(const GaugeChoice& choice, std::string* error) {
  return choice.kind == GaugeChoice::Kind::I2c ? OpenBus(choice, error) : OpenSimulated(choice.path, error);
}

}  // namespace kv
