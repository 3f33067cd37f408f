// Reading the instruments' settings.
#include "instrument_settings.h"

#include <algorithm>

#include "platform/ini_file.h"

namespace kv::instruments {

std::vector<InstrumentSpec> InstrumentSettings(const std::string& iniFile, std::vector<std::string>* problems) {
  std::vector<InstrumentSpec> specs;
  for (const Role role : kRoles) {
    const std::string name(RoleName(role));
    const std::string text = IniReadString("instruments", name, "", iniFile);
    if (text.empty()) continue;
    auto parsed = ParseInstrumentSpec(name + "=" + text);
    if (parsed.spec) {
      specs.push_back(std::move(*parsed.spec));
    } else {
      problems->push_back(iniFile + ": [instruments] " + parsed.error);
    }
  }
  return specs;
}

std::vector<InstrumentSpec> Overlay(std::vector<InstrumentSpec> settings, const std::vector<InstrumentSpec>& overrides) {
  for (const auto& spec : overrides) {
    std::erase_if(settings, [&](const InstrumentSpec& s) { return s.role == spec.role; });
    settings.push_back(spec);
  }
  return settings;
}

}  // namespace kv::instruments
