// A throw-away application directory (<root>/ with the control's folder <root>/plugins) for configuration tests.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace kv::test {

class TempAppDir : public TempDir {
 public:
  TempAppDir() : TempDir("kv_app_") { std::filesystem::create_directory(pluginFolder()); }
  // The folder that holds the control's module.
  std::string pluginFolder() const { return root() + "plugins"; }
};

}  // namespace kv::test
