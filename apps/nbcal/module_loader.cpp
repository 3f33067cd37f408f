// Loading the control module with the dynamic loader.
#include "module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace kv::nbcal {

// Turns the directory into an absolute path and normalizes it textually, without touching the
// filesystem. For example, "app/../bench" run from /home/x gives
// /home/x/bench/plugins/libkv61730cal.so. When the absolute form fails, the text is used as given.
std::string ModulePath(const std::string& appDir) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(appDir, ec);
  if (ec) dir = appDir;
  return (dir.lexically_normal() / "plugins" / "libkv61730cal.so").string();
}

LoadedModule LoadControlModule(const std::string& modulePath) {
  LoadedModule loaded;
  // Clears any earlier loader error, so the message read after a failed dlopen belongs to this
  // call.
  dlerror();
  void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    loaded.error = "cannot load control module " + modulePath + ": " + (why != nullptr ? why : "unknown error");
    return loaded;
  }
  // A module of another interface is refused before anything of it runs but the id.
  void* iidSymbol = dlsym(handle, kControlModuleIidEntryPoint);
  // The id function is called only when its symbol exists; a missing symbol and a null return are
  // both reported as "none".
  const char* iid = iidSymbol != nullptr ? reinterpret_cast<const char* (*)()>(iidSymbol)() : nullptr;
  if (iid == nullptr || std::string_view(iid) != kControlModuleIid) {
    loaded.error = "cannot load control module " + modulePath + ": it offers interface " +
                   (iid != nullptr ? "\"" + std::string(iid) + "\"" : "none") + ", not \"" +
                   std::string(kControlModuleIid) + "\"";
    // Nothing of a refused module is kept, so its handle is closed before returning.
    dlclose(handle);
    return loaded;
  }
  void* symbol = dlsym(handle, kControlModuleEntryPoint);
  if (symbol == nullptr) {
    const char* why = dlerror();
    loaded.error = "cannot load control module " + modulePath + ": " + (why != nullptr ? why : "no entry point");
    dlclose(handle);
    return loaded;
  }
  const auto entry = reinterpret_cast<ControlModuleEntry>(symbol);
  // On success the handle is never closed, which keeps the module and the object it returned alive
  // until the process ends.
  loaded.module = entry();
  if (loaded.module == nullptr) {
    loaded.error = "cannot load control module " + modulePath + ": its entry point returned no module";
    dlclose(handle);
  }
  return loaded;
}

std::string ExecutableFolder() {
  std::error_code ec;
  // Reads the /proc link of the running process, which Linux provides; any failure gives the empty
  // folder.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

}  // namespace kv::nbcal
