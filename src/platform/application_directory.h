// The application directory: the folder above the control's own folder, where its settings files lie.
#pragma once

#include <optional>
#include <string>

#include "platform/module_location.h"

namespace kv {

// The control lives in <app>/plugins; "plugins" is seven characters long.
inline constexpr std::size_t kModuleFolderNameLength = 7;

// The module folder with its last seven characters removed, so it ends with
// the separator and file names are appended directly. Nothing, with a
// message for the operator in `error`, when the folder path is shorter than
// seven characters.
std::optional<std::string> ApplicationDirectory(ModuleLocation& location, std::string* error);

}  // namespace kv
