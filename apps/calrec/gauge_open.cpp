// Opening the simulated gauge or an i2c-dev adapter.
#include "gauge_open.h"

#include "sim/scenario.h"
#include "sim/simulated_gauge.h"
#include "smbus/i2c_address.h"
#include "smbus/i2c_dev_link.h"

namespace kv::calrec {

// The gauge text is matched in order: exact "sim", then "sim:" or "i2c:" with at least one
// character after the prefix, so a bare "sim:" or "i2c:" falls to the usage error. `simulated`
// starts true, so "sim:FILE" keeps it and only stores the path; "i2c:/dev/i2c-1" gives
// simulated=false and path "/dev/i2c-1".
std::optional<GaugeChoice> ParseGaugeChoice(std::string_view gauge, std::string_view address, std::string* error) {
  GaugeChoice choice;
  if (gauge == "sim") {
    choice.simulated = true;
  } else if (gauge.starts_with("sim:") && gauge.size() > 4) {
    choice.path = std::string(gauge.substr(4));
  } else if (gauge.starts_with("i2c:") && gauge.size() > 4) {
    choice.simulated = false;
    choice.path = std::string(gauge.substr(4));
  } else {
    *error = "--gauge: expected sim, sim:FILE or i2c:/dev/i2c-N, got '" + std::string(gauge) + "'";
    return std::nullopt;
  }
  // The address is checked only after the gauge text, so that --address with a simulated gauge
  // gets its own error; empty text leaves `address` unset.
  if (!address.empty()) {
    if (choice.simulated) {
      *error = "--address applies to an i2c gauge only";
      return std::nullopt;
    }
    std::string why;
    choice.address = ParseI2cAddress(address, &why);
    if (!choice.address) {
      *error = "--address: " + why;
      return std::nullopt;
    }
  }
  return choice;
}

std::string GaugeName(const GaugeChoice& choice) {
  if (choice.simulated) return choice.path.empty() ? "sim" : "sim:" + choice.path;
  // With no --address the name carries kSmartBatteryAddress7, so a record always names an address
  // for an i2c gauge.
  return "i2c:" + choice.path + "@" + FormatI2cAddress(choice.address.value_or(kSmartBatteryAddress7));
}

std::optional<OpenedGauge> OpenGauge(const GaugeChoice& choice, std::string* error) {
  OpenedGauge opened;
  if (choice.simulated) {
    // A default Scenario is the bench used when no file is given; a loaded file replaces it, and a
    // failed load returns its error.
    Scenario scenario;
    if (!choice.path.empty()) {
      ScenarioLoad load = LoadScenarioFile(choice.path);
      if (!load) {
        *error = load.error;
        return std::nullopt;
      }
      scenario = std::move(*load.scenario);
    }
    opened.clockStart = scenario.clockStart;
    opened.simulated = std::make_shared<SimulatedGauge>(scenario);
    // One SimulatedGauge object serves as both the link and the simulated handle, so driving the
    // simulation and talking over the link reach the same gauge.
    opened.link = opened.simulated;
    return opened;
  }
  std::unique_ptr<I2cDevLink> link = OpenI2cDevLink(choice.path, choice.address, error);
  if (!link) return std::nullopt;
  // For a real bus `simulated` stays null and clockStart stays 0; a null link from OpenI2cDevLink
  // returns nothing.
  opened.link = std::shared_ptr<HostLink>(std::move(link));
  return opened;
}

}  // namespace kv::calrec
