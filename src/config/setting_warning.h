// Numbers in the settings files that are not taken as written: what the control reads of them
// is said to the operator (on standard error by nbcal, in the Log by tessaro), never dropped
// without a word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace kv {

// "<file>:<line>: [<section>] <key>=<value>: <why>; <used> is used".
std::string SettingWarning(const std::string& file, const IniEntry& entry, std::string_view why,
                           std::string_view used);

// `value` in the C locale's shortest form ("2", "1.5"), whatever the process's locale.
std::string DecimalText(double value);

// Every warning the control's settings give, in file order: Tessaro.ini's MaxGainChange, then the
// integer keys of every section of config.ini (a section read for another device included, so a
// mistake shows before that device comes). `applicationDirectory` with or without its final '/'.
std::vector<std::string> SettingsWarnings(const std::string& applicationDirectory);

}  // namespace kv
