// Parsing of instrument assignments.
#include "instrument_choice.h"

namespace kv::instruments {

// When a key was given more than once, the first one wins; a missing key and an empty value both
// give "".
std::string InstrumentChoice::Option(std::string_view key) const {
  for (const auto& [k, v] : options) {
    if (k == key) return v;
  }
  return {};
}

ChoiceParse ParseInstrumentChoice(std::string_view assignment) {
  ChoiceParse parse;
  const auto eq = assignment.find('=');
  // A ':' before the first '=' means no role was given: in "scpi-dmm:conn=x" the first '=' follows
  // "scpi-dmm:conn", which holds a ':'.
  if (eq == std::string_view::npos || assignment.substr(0, eq).find(':') != std::string_view::npos) {
    parse.error = "expected ROLE=DRIVER[:KEY=VALUE...], got '" + std::string(assignment) + "'";
    return parse;
  }
  const std::string_view roleName = assignment.substr(0, eq);
  const auto role = ParseRole(roleName);
  if (!role) {
    parse.error = "unknown role '" + std::string(roleName) + "' (voltage, temperature, temperature0, temperature1, current, load)";
    return parse;
  }
  InstrumentChoice choice;
  choice.role = *role;
  // text keeps the whole right side, options included, as the operator wrote it.
  choice.text = std::string(assignment.substr(eq + 1));
  std::string_view rest = choice.text;
  const auto colon = rest.find(':');
  // With no ':' the substring runs to the end, so the driver is the whole text and no options
  // follow.
  choice.driver = std::string(rest.substr(0, colon));
  if (choice.driver.empty()) {
    parse.error = std::string(roleName) + ": no driver named";
    return parse;
  }
  // Options are KEY=VALUE separated by ':'; a value may itself hold '/', as conn does.
  rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  // colon is never changed inside the loop, which ends only by break or an error. A trailing ':'
  // gives an empty option and is refused; "k=" is taken with an empty value.
  while (colon != std::string_view::npos) {
    const auto next = rest.find(':');
    const std::string_view option = rest.substr(0, next);
    const auto oeq = option.find('=');
    if (oeq == std::string_view::npos || oeq == 0) {
      parse.error = std::string(roleName) + ": expected KEY=VALUE, got '" + std::string(option) + "'";
      return parse;
    }
    // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c".
    choice.options.emplace_back(std::string(option.substr(0, oeq)), std::string(option.substr(oeq + 1)));
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  parse.choice = std::move(choice);
  return parse;
}

}  // namespace kv::instruments
