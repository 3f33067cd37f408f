// The data-flash definition library: its three operations, loaded at run time from the application directory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/module_location.h"

namespace kv {

inline constexpr const char* kDefinitionLibraryName = "libdflayout.so";

// Each operation may throw kv::RunTimeError, naming the library and the
// reason, when the library cannot be loaded or lacks one of its symbols.
class DefinitionLibrary {
 public:
  virtual ~DefinitionLibrary() = default;
  // 0: the library shows no messages of its own.
  virtual void ShowErrorMsgs(std::int32_t flag) = 0;
  // 0 when the definition file was found and accepted.
  virtual std::int32_t LoadCfgFile(const std::string& path) = 0;
  // Releases what LoadCfgFile loaded.
  virtual std::int32_t UnloadCfgFile() = 0;
};

// Opens <applicationDirectory>libdflayout.so on first use and keeps it open.
// A failed open is tried again on the next call.
class DynamicDefinitionLibrary : public DefinitionLibrary {
 public:
  explicit DynamicDefinitionLibrary(ModuleLocation& location) : location_(location) {}
  ~DynamicDefinitionLibrary() override;
  DynamicDefinitionLibrary(const DynamicDefinitionLibrary&) = delete;
  DynamicDefinitionLibrary& operator=(const DynamicDefinitionLibrary&) = delete;

  void ShowErrorMsgs(std::int32_t flag) override;
  std::int32_t LoadCfgFile(const std::string& path) override;
  std::int32_t UnloadCfgFile() override;

 private:
  using ShowErrorMsgsFn = void (*)(std::int32_t);
  using LoadCfgFileFn = std::int32_t (*)(const char*);
  using UnloadCfgFileFn = std::int32_t (*)();

  // Opens the library and resolves all three symbols, or throws.
  void EnsureLoaded();

  ModuleLocation& location_;
  void* handle_ = nullptr;
  ShowErrorMsgsFn showErrorMsgs_ = nullptr;
  LoadCfgFileFn loadCfgFile_ = nullptr;
  UnloadCfgFileFn unloadCfgFile_ = nullptr;
};

}  // namespace kv
