// The module loader refuses a module of another interface with a clear reason.
#include <gtest/gtest.h>

#include <link.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "module_loader.h"

namespace kv::nbcal {
namespace {

TEST(NbcalModuleLoader, RefusesAModuleOfAnotherInterface) {
  struct Case {
    const char* path;
    std::string reason;
  };
  // module file, the reason after "cannot load control module <path>: "
  const Case cases[] = {
      {KV_OLD_IID_MODULE, "it offers interface \"org.kv61730cal.ControlModule/1\", not \"" +
                              std::string(kControlModuleIid) + "\""},
      {KV_NO_IID_MODULE, "it offers interface none, not \"" + std::string(kControlModuleIid) + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LoadedModule loaded = LoadControlModule(c.path);
    EXPECT_EQ(loaded.module, nullptr);
    EXPECT_EQ(loaded.error, "cannot load control module " + std::string(c.path) + ": " + c.reason);
  }
}

// The shared objects loaded into this process, by path.
std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
        return 0;
      },
      &names);
  return names;
}

// A headless host gets the control without the GUI: the control module loads no Qt library,
// so nbcal and calrec start without the widget stack.
TEST(NbcalModuleLoader, LoadsTheShippedControlWithoutQt) {
  const char* appDir = std::getenv("KV_APP_DIR");
  const LoadedModule loaded = LoadControlModule(ModulePath(appDir != nullptr ? appDir : "build/app"));
  ASSERT_NE(loaded.module, nullptr) << loaded.error;
  EXPECT_EQ(loaded.module->Identity().controlClass, "NBCal");
  for (const std::string& name : LoadedObjects()) EXPECT_EQ(name.find("libQt6"), std::string::npos) << name;
}

}  // namespace
}  // namespace kv::nbcal
