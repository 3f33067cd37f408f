// The application directory the tests run against: config.ini, the definition library and
// plugins/ as a build lays them out.
#pragma once

#include <cstdlib>
#include <string>

namespace kv::test {

// KV_APP_DIR (CTest sets it), else build/app of the checkout.
inline std::string AppDir() {
  const char* dir = std::getenv("KV_APP_DIR");
  return dir != nullptr ? dir : "build/app";
}

}  // namespace kv::test
