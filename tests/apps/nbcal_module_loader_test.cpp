// The module loader refuses a module of another interface with a clear reason.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace kv::nbcal
