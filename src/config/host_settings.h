// Tessaro.ini and the data-flash definition check; LoadConfiguration, the configuration step of start-up.
#pragma once

#include <string>

#include "gauge/gauge.h"
#include "platform/definition_library.h"
#include "platform/module_location.h"

namespace kv {

inline constexpr const char* kHostIniName = "Tessaro.ini";
// Tessaro.ini in the application directory `appDir` (named without a closing slash).
inline std::string HostIniIn(const std::string& appDir) { return appDir + "/" + kHostIniName; }
// Tessaro.ini [Calibration] MaxGainChange: the most a pack current calibration may change a
// valid stored gain, as a factor either way (above 1; otherwise the default).
inline constexpr double kDefaultMaxGainChange = 2.0;
inline constexpr const char* kDataflashLoadFailedPath = "NG";

inline constexpr const char* kNoTargetsEntryMessage =
    "Data Flash Configuration not found. Please obtain a version of Tessaro that supports this device and Firmware "
    "version.";
inline constexpr const char* kNoDefinitionMessage =
    "Data Flash Configuration not found. Please obtain a version of Tessaro that supports this device.";
inline constexpr const char* kDefinitionLoadFailedMessage =
    "Unrecognized device or cannot find the .encr file for the connected device. This file is needed to configure "
    "the dataflash.";
inline constexpr const char* kConfigurationMissingMessage =
    "Please do not use this tool for calibration. Some configuration information is missing to calibrate this "
    "device.";
inline constexpr const char* kConfigIniFailedMessage =
    "Could not find Tessaro configured version for connected Firmware or key configuration incorrect in "
    "application directory in file config.ini.";

// Tessaro.ini [Calibration] MaxGainChange as the control takes it, read in the C locale whatever
// the process's; `warning` says why a value the file sets is not taken ("" when it is, or when
// the file sets none).
struct MaxGainChangeSetting {
  double factor = kDefaultMaxGainChange;
  std::string warning;
};
MaxGainChangeSetting ReadMaxGainChange(const std::string& hostIniPath);

// Follows Tessaro.ini [Targets] <device>_<firmware> to the per-target file's
// [DataFlash] Defaults and test-loads that definition with the library. 0 when
// a definition was named and a load attempted (a failed load shows its message
// and leaves dataflashDefinitionPath "NG"); 1, after its message, when none is
// named. An empty Defaults reuses the path kept from an earlier check.
int CheckDataflashDefinition(Gauge& gauge, ModuleLocation& location, DefinitionLibrary& library);

// The definition check, then config.ini. 0 when configuration is complete;
// 1 after the messages when not.
int LoadConfiguration(Gauge& gauge, ModuleLocation& location, DefinitionLibrary& library);

}  // namespace kv
