// Tessaro.ini, the data-flash definition check and LoadConfiguration.
#include "config/host_settings.h"

#include <cmath>
#include <optional>
#include <string>

#include "config/device_config.h"
#include "config/setting_warning.h"
#include "platform/ini_file.h"
#include "platform/run_time_error.h"

namespace kv {

namespace {

// These are the section and key names looked up in Tessaro.ini and in the per-target file it
// names.
constexpr const char* kTargetsSection = "Targets";
constexpr const char* kDataFlashSection = "DataFlash";
constexpr const char* kDefaultsKey = "Defaults";
constexpr std::int32_t kLibraryMessagesOff = 0;
constexpr const char* kCalibrationSection = "Calibration";
constexpr const char* kMaxGainChangeKey = "MaxGainChange";

}  // namespace

MaxGainChangeSetting ReadMaxGainChange(const std::string& hostIniPath) {
  // The entry itself is fetched, not only its value, so a warning can cite its line and original
  // text. A missing entry or an empty unquoted value gives the default with no warning.
  const std::optional<IniEntry> entry = IniFindEntry(kCalibrationSection, kMaxGainChangeKey, hostIniPath);
  // An empty value sets nothing.
  if (!entry || IniUnquote(entry->value).empty()) return {};
  const std::string_view text = IniUnquote(entry->value);
  const std::optional<double> factor = IniParseDecimal(text);
  // A value is taken only when it parses, is finite and is above 1. Example: "1.5" gives 1.5,
  // while "1" gives the default with "not a factor above 1".
  if (factor && std::isfinite(*factor) && *factor > 1.0) return {*factor, ""};
  // A decimal comma is the likely slip of a settings file written under such a locale.
  const char* why = factor                                    ? "not a factor above 1"
                    : text.find(',') != std::string_view::npos ? "not a number (decimals take a point)"
                                                               : "not a number";
  // The default is returned together with the warning, which ends "2 is used"; for example, "1,5"
  // that fails to parse gets the decimal-point hint.
  return {kDefaultMaxGainChange, SettingWarning(hostIniPath, *entry, why, DecimalText(kDefaultMaxGainChange))};
}

int CheckDataflashDefinition(Gauge& gauge, ModuleLocation& location, DefinitionLibrary& library) {
  GaugeContext& context = gauge.context();
  const std::optional<std::string> appDir = FindApplicationDirectory(gauge, location);
  // FindApplicationDirectory has already shown the critical message saying why.
  if (!appDir) return 1;
  const std::string hostIniPath = *appDir + kHostIniName;
  // The warning is dropped here; SettingsWarnings is where it is reported.
  context.maxGainChange = ReadMaxGainChange(hostIniPath).factor;

  // The target key joins the two identity pieces, so device "A" with firmware "0102" looks up
  // [Targets] A_0102.
  const std::string targetKey = context.devicePiece + "_" + context.firmwarePiece;
  const std::string targetFile = IniReadString(kTargetsSection, targetKey, "", hostIniPath);
  if (targetFile.empty()) {
    gauge.messages().Show(kNoTargetsEntryMessage);
    return 1;
  }
  // The file named by the target entry is taken relative to the application directory.
  const std::string targetIniPath = *appDir + targetFile;

  const std::string defaults = IniReadString(kDataFlashSection, kDefaultsKey, "", targetIniPath);
  // An empty Defaults keeps whatever path the context already holds; only when that is empty too
  // does the check fail.
  if (!defaults.empty()) context.dataflashDefinitionPath = defaults;
  if (context.dataflashDefinitionPath.empty()) {
    gauge.messages().ShowCritical(kNoDefinitionMessage);
    return 1;
  }

  // A failure to set the library's message mode is ignored, because the load below reaches the
  // same library and reports the problem.
  try {
    library.ShowErrorMsgs(kLibraryMessagesOff);
  } catch (const RunTimeError&) {
    // Reported by the load below, which needs the library too.
  }

  // The stored path becomes absolute here and stays that way in the context after this call.
  context.dataflashDefinitionPath = *appDir + context.dataflashDefinitionPath;
  // The result starts at 1, so a thrown load error also counts as a failure and sets the path to
  // "NG".
  std::int32_t result = 1;
  try {
    result = library.LoadCfgFile(context.dataflashDefinitionPath);
  } catch (const RunTimeError& libraryError) {
    gauge.messages().Show(libraryError.what());
  }
  // A failed load shows its message and marks the path, but the function still returns 0, so
  // LoadConfiguration goes on to config.ini.
  if (result != 0) {
    context.dataflashDefinitionPath = kDataflashLoadFailedPath;
    gauge.messages().Show(kDefinitionLoadFailedMessage);
  }

  try {
    // The load was only a test, so the definition is unloaded whether or not it succeeded.
    library.UnloadCfgFile();
  } catch (const RunTimeError&) {
    // The library could not be reached; the load has reported it.
  }
  return 0;
}

int LoadConfiguration(Gauge& gauge, ModuleLocation& location, DefinitionLibrary& library) {
  // The definition check fails only for a missing application directory, target entry or
  // definition name; its own message comes first, then this one.
  if (CheckDataflashDefinition(gauge, location, library) != 0) {
    gauge.messages().Show(kConfigurationMissingMessage);
    return 1;
  }
  // config.ini is read only after the definition check has passed.
  if (FindDeviceConfigSection(gauge, location) != 0) {
    gauge.messages().Show(kConfigIniFailedMessage);
    return 1;
  }
  return 0;
}

}  // namespace kv
