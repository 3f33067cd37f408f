// Loads the control module from an application directory, as the host application does.
#pragma once

#include <string>

#include "control/control_module.h"

namespace kv::nbcal {

// The module's path inside an application directory.
std::string ModulePath(const std::string& appDir);

struct LoadedModule {
  ControlModule* module = nullptr;  // null when loading failed
  std::string error;                // then: the loader's reason
};

// dlopen()s the module (absolute path, resolved now, symbols kept local), checks that its
// interface id is kControlModuleIid and asks its entry point for the ControlModule. The module stays loaded for the life of the process.
LoadedModule LoadControlModule(const std::string& modulePath);

// The folder that holds the running executable; empty when the system cannot tell.
std::string ExecutableFolder();

}  // namespace kv::nbcal
