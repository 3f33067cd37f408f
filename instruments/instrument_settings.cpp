// Reading the instruments' settings.
#include "instrument_settings.h"

#include <algorithm>

#include "platform/ini_file.h"

namespace kv::instruments {

// Roles are read in kRoles order, and a key that is missing or empty is skipped. The role name is
// put back in front so that the parser's errors start with it; `problems` is dereferenced only for
// a malformed entry.
std::vector<InstrumentChoice> InstrumentSettings(const std::string& iniFile, std::vector<std::string>* problems) {
  std::vector<InstrumentChoice> choices;
  for (const Role role : kRoles) {
    const std::string name(RoleName(role));
    const std::string text = IniReadString("instruments", name, "", iniFile);
    if (text.empty()) continue;
    auto parsed = ParseInstrumentChoice(name + "=" + text);
    if (parsed.choice) {
      choices.push_back(std::move(*parsed.choice));
    } else {
      problems->push_back(iniFile + ": [instruments] " + parsed.error);
    }
  }
  return choices;
}

std::vector<InstrumentChoice> Overlay(std::vector<InstrumentChoice> settings, const std::vector<InstrumentChoice>& overrides) {
  for (const auto& choice : overrides) {
    // Every earlier choice of the role is removed before the override is added, so the untouched
    // settings come first, then the overrides, and a role given twice in `overrides` keeps its
    // last.
    std::erase_if(settings, [&](const InstrumentChoice& s) { return s.role == choice.role; });
    settings.push_back(choice);
  }
  return settings;
}

}  // namespace kv::instruments
