// Where the control's module lies, asked of the dynamic loader.
#include "platform/module_location.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace kv {

namespace {

// Any address inside this module will do for dladdr.
void AnchorInThisModule() {}

}  // namespace

std::string LoadedModuleLocation::ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AnchorInThisModule), &info) == 0 || info.dli_fname == nullptr) return {};
  std::filesystem::path module(info.dli_fname);
  std::error_code ec;
  // For the main program the loader may report argv[0], which can be a bare
  // or relative name.
  if (module.empty() || !module.has_parent_path()) {
    module = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
  }
  if (module.is_relative()) {
    module = std::filesystem::absolute(module, ec);
    if (ec) return {};
  }
  std::string folder = module.lexically_normal().parent_path().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace kv
