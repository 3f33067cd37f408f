// Warnings about settings numbers that are not taken as written.
#include "config/setting_warning.h"

#include <charconv>

#include "config/device_config.h"
#include "config/device_config_keys.h"
#include "config/host_settings.h"

namespace kv {

std::string SettingWarning(const std::string& file, const IniEntry& entry, std::string_view why,
                           std::string_view used) {
  return file + ":" + std::to_string(entry.line) + ": [" + entry.section + "] " + entry.key + "=" + entry.value +
         ": " + std::string(why) + "; " + std::string(used) + " is used";
}

std::string DecimalText(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc{} ? std::string(text, end) : std::string("?");
}

namespace {

// The config.ini key an entry sets, when it is one of the integer keys.
const DeviceConfigKey* IntegerKey(const std::string& name) {
  for (const DeviceConfigKey& key : kDeviceConfigKeys) {
    if (IniNamesEqual(key.name, name)) return &key;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> SettingsWarnings(const std::string& applicationDirectory) {
  const std::string folder =
      applicationDirectory.empty() || applicationDirectory.back() == '/' ? applicationDirectory
                                                                         : applicationDirectory + "/";
  std::vector<std::string> warnings;
  if (std::string warning = ReadMaxGainChange(folder + kHostIniName).warning; !warning.empty()) {
    warnings.push_back(std::move(warning));
  }
  const std::string configIni = folder + kConfigIniName;
  for (const IniEntry& entry : IniReadableEntries(configIni)) {
    // An empty value sets nothing: the key's default applies, as for a missing key.
    if (IntegerKey(entry.key) == nullptr || entry.value.empty()) continue;
    const IniInteger number = IniParseInteger(entry.value);
    if (number.whole) continue;
    warnings.push_back(SettingWarning(configIni, entry, "not a whole number", std::to_string(number.value)));
  }
  return warnings;
}

}  // namespace kv
