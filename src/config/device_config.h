// config.ini: the per-device command words and options, and the host's GetConfigSection service.
#pragma once

#include <optional>
#include <string>

#include "gauge/gauge.h"
#include "platform/module_location.h"

namespace kv {

inline constexpr const char* kConfigIniName = "config.ini";
inline constexpr const char* kSupportedDfType = "KV61730";

inline constexpr const char* kConfigIniMissingMessage =
    "config.ini file does not exist in application directory. Please check installation. Do not proceed with "
    "calibration.";
inline constexpr const char* kSectionNotFoundMessageHead =
    "A section name matching device and firmware version was not found in configuration file ";
inline constexpr const char* kSectionNotFoundMessageTail = ". Please obtain Tessaro that supports this Firmware.";
inline constexpr const char* kConfigReadErrorMessageHead =
    "General Error reading configuration file. Error returned was ";
inline constexpr const char* kDfTypeMessage =
    "Device Dataflash configuration type not found in configuration file.  Please do not proceed with calibration "
    "until this is resolved. Check DFType key in application directory in file config.ini.";

// Reads the sections of <applicationDirectory>config.ini that belong to the
// identified device (D<device>, then _<firmware>, _<build>, _<version> added in
// turn), every present one in that order, so the most specific decides every
// key. 0 when at least one was present; 1, after its message, when the file is
// missing, no candidate is present or there is no application directory.
// Run IdentifyDevice first.
int FindDeviceConfigSection(Gauge& gauge, ModuleLocation& location);

// Reads every key of one section into GaugeContext, each range-checked and
// stored before the next. A value out of its field's range shows the
// "Overflow" message and ends the reading of this section. Then DFType is
// checked: a type other than KV61730 shows its message.
void ReadDeviceConfigKeys(Gauge& gauge, const std::string& section, const std::string& file);

// The application directory (the control's folder less its last seven
// characters); nothing, after a critical message saying why, when the folder
// is too short to give one.
std::optional<std::string> FindApplicationDirectory(const Gauge& gauge, ModuleLocation& location);

// Splits "device.rest" into "device" and the whole text with every '.' made '_'.
// False, outputs untouched, when the text holds no '.'.
bool GetConfigSection(const std::string& sDevVer, std::string& sDeviceConfigSection,
                      std::string& sVersionConfigSection);

}  // namespace kv
