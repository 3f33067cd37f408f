// Where the control's module lies: the folder the application directory is derived from.
#pragma once

#include <string>

namespace kv {

class ModuleLocation {
 public:
  virtual ~ModuleLocation() = default;
  // Full path of the folder that holds the control's module, without a trailing separator.
  virtual std::string ModuleFolder() = 0;
};

// A given folder (tests, tools).
class FixedModuleLocation : public ModuleLocation {
 public:
  explicit FixedModuleLocation(std::string folder) : folder_(std::move(folder)) {}
  std::string ModuleFolder() override { return folder_; }

 private:
  std::string folder_;
};

// The folder of the shared object (or executable) that contains this code, as
// the dynamic loader reports it; a relative report is made absolute against the
// current directory. Empty when the loader cannot tell.
class LoadedModuleLocation : public ModuleLocation {
 public:
  std::string ModuleFolder() override;
};

}  // namespace kv
