// The application directory derived from the control's module folder.
#include "platform/application_directory.h"

namespace kv {

std::optional<std::string> ApplicationDirectory(ModuleLocation& location, std::string* error) {
  std::string folder = location.ModuleFolder();
  // A folder shorter than seven characters cannot lose them, so nothing is returned, with the
  // operator message when `error` is given.
  if (folder.size() < kModuleFolderNameLength) {
    if (error != nullptr) {
      *error = "The control's folder \"" + folder +
               "\" is too short to hold the control in a subfolder of the application directory, so the "
               "application directory (config.ini, Tessaro.ini) cannot be found. Please check installation.";
    }
    return std::nullopt;
  }
  // Only the length is used; the removed characters are not checked. Example: "/opt/app/plugins"
  // gives "/opt/app/".
  folder.resize(folder.size() - kModuleFolderNameLength);
  return folder;
}

}  // namespace kv
