// Checking a sample against the role it was read for.
#include "sigrok_sample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace kv::instruments {

namespace {

// What a role's reading must be: the quantity, its unit, and the panel's unit per instrument unit.
struct Expected {
  const sigrok::Quantity* quantity;
  const sigrok::Unit* unit;
  std::string_view what;  // for the message: "DC volts"
  double scale;
  bool direct;            // DC for voltage and current; temperatures have no AC/DC
};

Expected ExpectedFor(Role role) {
  switch (role) {
    case Role::Voltage: return {sigrok::Quantity::VOLTAGE, sigrok::Unit::VOLT, "DC volts", 1000.0, true};
    case Role::Temperature:
    case Role::Temperature0:
    case Role::Temperature1: return {sigrok::Quantity::TEMPERATURE, sigrok::Unit::CELSIUS, "degrees Celsius", 1.0, false};
    case Role::Current:
    case Role::Load: break;
  }
  return {sigrok::Quantity::CURRENT, sigrok::Unit::AMPERE, "DC amperes", 1000.0, true};
}

}  // namespace

std::optional<std::string> Untrusted(Role role, const Sample& sample) {
  const Expected expected = ExpectedFor(role);
  auto has = [&](const sigrok::QuantityFlag* flag) {
    return std::find(sample.flags.begin(), sample.flags.end(), flag) != sample.flags.end();
  };
  const bool rightMode = sample.quantity == expected.quantity && sample.unit == expected.unit &&
                         (!expected.direct || (has(sigrok::QuantityFlag::DC) && !has(sigrok::QuantityFlag::AC)));
  if (!rightMode) {
    std::string mode = sample.quantity ? sample.quantity->name() : "?";
    for (const auto* flag : sample.flags) mode += " " + flag->name();
    mode += std::string(" in ") + (sample.unit ? sample.unit->name() : "?");
    return "it measures " + mode + ", not " + std::string(expected.what);
  }
  if (!std::isfinite(sample.value) || std::fabs(sample.value) >= 9.9e37F) return "it is overloaded (out of range)";
  return std::nullopt;
}

double PanelValue(Role role, const Sample& sample) {
  const double value = static_cast<double>(sample.value);
  const double scale = ExpectedFor(role).scale;
  if (value == 0.0) return 0.0;
  // A float holds about 7 significant digits; those past them are the conversion's noise.
  const int carried = std::numeric_limits<float>::digits10 - static_cast<int>(std::floor(std::log10(std::fabs(value))));
  const int decimals = std::min(sample.digits.value_or(carried), carried) - static_cast<int>(std::lround(std::log10(scale)));
  const double panel = value * scale;
  // Whole powers of ten on both sides, so the quotient is the double nearest the decimal.
  if (decimals >= 0) {
    const double power = std::pow(10.0, decimals);
    return std::round(panel * power) / power;
  }
  const double power = std::pow(10.0, -decimals);
  return std::round(panel / power) * power;
}

}  // namespace kv::instruments
