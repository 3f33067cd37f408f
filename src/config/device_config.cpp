// config.ini reading and GetConfigSection.
#include "config/device_config.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "config/device_config_keys.h"
#include "platform/application_directory.h"
#include "platform/ini_file.h"
#include "platform/run_time_error.h"

namespace kv {

namespace {

constexpr int kCandidateCount = 4;
constexpr const char* kDfTypeKey = "DFType";
constexpr const char* kDefaultDfType = "kv61730";

std::string TrimUpper(const std::string& text) {
  std::string out(IniTrim(text));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  return out;
}

// Reads the integer keys in the table's order, each stored before the next is
// read; then DFType. Returns the upper-cased DFType, or nothing when a value
// was out of range (its message shown, the remaining keys not read).
std::optional<std::string> ReadKeys(Gauge& gauge, const std::string& section, const std::string& file) {
  GaugeContext& context = gauge.context();
  for (const DeviceConfigKey& key : kDeviceConfigKeys) {
    const std::int64_t value = IniReadInt(section, key.name, key.defaultValue, file);
    if (!key.range.Holds(value)) {
      gauge.messages().Show(std::string(kConfigReadErrorMessageHead) + kOverflowDescription);
      return std::nullopt;
    }
    StoreDeviceConfigValue(context, key.field, value);
  }
  return TrimUpper(IniReadString(section, kDfTypeKey, kDefaultDfType, file));
}

}  // namespace

void ReadDeviceConfigKeys(Gauge& gauge, const std::string& section, const std::string& file) {
  const std::optional<std::string> dfType = ReadKeys(gauge, section, file);
  if (dfType && *dfType != kSupportedDfType) gauge.messages().Show(kDfTypeMessage);
}

int FindDeviceConfigSection(Gauge& gauge, ModuleLocation& location) {
  const std::optional<std::string> appDir = FindApplicationDirectory(gauge, location);
  if (!appDir) return 1;
  const std::string configIniPath = *appDir + kConfigIniName;

  std::error_code ec;
  if (!std::filesystem::is_regular_file(configIniPath, ec)) {
    gauge.messages().ShowCritical(kConfigIniMissingMessage);
    return 1;
  }

  const GaugeContext& context = gauge.context();
  std::array<std::string, kCandidateCount> candidates;
  candidates[0] = "D" + context.devicePiece;
  candidates[1] = candidates[0] + "_" + context.firmwarePiece;
  candidates[2] = candidates[1] + "_" + context.buildPiece;
  candidates[3] = candidates[2] + "_" + context.versionPiece;

  bool found = false;
  // DFType follows the same rule as the other keys: the most specific section
  // read in full decides, and its message is shown at most once.
  std::optional<std::string> dfType;
  for (const std::string& section : candidates) {
    if (IniSectionCharCount(section, configIniPath) == 0) continue;
    found = true;
    if (std::optional<std::string> type = ReadKeys(gauge, section, configIniPath)) dfType = std::move(type);
  }

  if (!found) {
    gauge.messages().Show(kSectionNotFoundMessageHead + configIniPath + kSectionNotFoundMessageTail);
    return 1;
  }
  if (dfType && *dfType != kSupportedDfType) gauge.messages().Show(kDfTypeMessage);
  return 0;
}

std::optional<std::string> FindApplicationDirectory(const Gauge& gauge, ModuleLocation& location) {
  std::string error;
  std::optional<std::string> appDir = ApplicationDirectory(location, &error);
  if (!appDir) gauge.messages().ShowCritical(error);
  return appDir;
}

bool GetConfigSection(const std::string& sDevVer, std::string& sDeviceConfigSection,
                      std::string& sVersionConfigSection) {
  const std::size_t dot = sDevVer.find('.');
  if (dot == std::string::npos) return false;
  // Both results are built before either output is written: the host may
  // pass the same text for input and output.
  std::string device = sDevVer.substr(0, dot);
  std::string version = sDevVer;
  std::replace(version.begin(), version.end(), '.', '_');
  sDeviceConfigSection = std::move(device);
  sVersionConfigSection = std::move(version);
  return true;
}

}  // namespace kv
