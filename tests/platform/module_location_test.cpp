// The loaded module's folder as the dynamic loader reports it.
#include "platform/module_location.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kv {
namespace {

TEST(ModuleLocation, LoadedModuleIsTheFolderOfTheBinaryHoldingThisCode) {
  // The core is linked statically into this test program.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  LoadedModuleLocation location;
  const std::string folder = location.ModuleFolder();
  EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical(exe.parent_path()));
  EXPECT_NE(folder.back(), '/');
}

}  // namespace
}  // namespace kv
