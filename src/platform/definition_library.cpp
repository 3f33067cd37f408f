// The data-flash definition library, reached through dlopen/dlsym.
#include "platform/definition_library.h"

#include <dlfcn.h>

#include "platform/application_directory.h"
#include "platform/run_time_error.h"

namespace kv {

namespace {

std::string LoaderError() {
  // dlerror returns the pending loader message and clears it; with none pending the fallback text
  // is used.
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

template <typename Fn>
Fn Resolve(void* handle, const char* name, const std::string& path) {
  // Clears any earlier loader message first, so the one reported belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    throw RunTimeError("cannot use data-flash definition library " + path + ": symbol " + name + " not found (" +
                       LoaderError() + ")");
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

DynamicDefinitionLibrary::~DynamicDefinitionLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void DynamicDefinitionLibrary::EnsureLoaded() {
  // Once open, the library stays open until destruction; every operation passes through here
  // first.
  if (handle_ != nullptr) return;
  std::string error;
  const std::optional<std::string> appDir = ApplicationDirectory(location_, &error);
  if (!appDir) throw RunTimeError("cannot load data-flash definition library " + std::string(kDefinitionLibraryName) +
                                  ": " + error);
  const std::string path = *appDir + kDefinitionLibraryName;
  // RTLD_NOW resolves the library's own references at open, so a library with unresolved
  // references fails here, not in a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw RunTimeError("cannot load data-flash definition library " + path + ": " + LoaderError());
  try {
    showErrorMsgs_ = Resolve<ShowErrorMsgsFn>(handle, "ShowErrorMsgs", path);
    loadCfgFile_ = Resolve<LoadCfgFileFn>(handle, "LoadCfgFile", path);
    unloadCfgFile_ = Resolve<UnloadCfgFileFn>(handle, "UnloadCfgFile", path);
  } catch (...) {
    dlclose(handle);
    showErrorMsgs_ = nullptr;
    loadCfgFile_ = nullptr;
    unloadCfgFile_ = nullptr;
    throw;
  }
  // Set only after all three symbols resolve; a non-null handle_ is what marks the library as
  // loaded.
  handle_ = handle;
}

void DynamicDefinitionLibrary::ShowErrorMsgs(std::int32_t flag) {
  EnsureLoaded();
  showErrorMsgs_(flag);
}

std::int32_t DynamicDefinitionLibrary::LoadCfgFile(const std::string& path) {
  EnsureLoaded();
  return loadCfgFile_(path.c_str());
}

std::int32_t DynamicDefinitionLibrary::UnloadCfgFile() {
  EnsureLoaded();
  return unloadCfgFile_();
}

}  // namespace kv
