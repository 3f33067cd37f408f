// The station and the operator by default.
#include "run_names.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace kv {

std::string StationName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// The real user: the person at the bench, also when the program runs with other privileges.
// The reentrant lookup, since tessaro and the uploader run threads.
std::string OperatorName() {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

}  // namespace kv
