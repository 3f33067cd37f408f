// The [instruments] section of Tessaro.ini: one ROLE=DRIVER[:KEY=VALUE...] entry per role, read by
// both front ends; a front end's own options override it role by role.
#pragma once

#include <string>
#include <vector>

#include "instrument_choice.h"

namespace kv::instruments {

// The choices the file gives; a malformed one is skipped with its reason in *problems.
std::vector<InstrumentChoice> InstrumentSettings(const std::string& iniFile, std::vector<std::string>* problems);

// `settings` with `overrides` laid over them: a role given in both takes the override.
std::vector<InstrumentChoice> Overlay(std::vector<InstrumentChoice> settings, const std::vector<InstrumentChoice>& overrides);

}  // namespace kv::instruments
